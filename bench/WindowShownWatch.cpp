/*
 * Detects a titled top-level window appearing on an X display, and answers queries about its
 * windows and tray over one shared connection. The constructor subscribes to events on the root
 * window, and WaitShown later takes them off the connection's queue. Shown and TrayPresent ask the
 * server for its present state instead, so Shown also finds a window mapped before this object
 * existed. Both window checks need TitleOf to equal the wanted title exactly.
 */
#include "WindowShownWatch.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace bench {

WindowShownWatch::WindowShownWatch(const std::string& display) {
  connection_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection_) != 0) {
    // xcb_connect returns an object even on failure, and the destructor does not run when a
    // constructor throws, so it is released here.
    xcb_disconnect(connection_);
    throw std::runtime_error("cannot reach the X display " + display);
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  root_ = screen->root;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  // Without the flush the subscription could stay in the client's buffer while the window is being
  // mapped.
  xcb_flush(connection_);
}

WindowShownWatch::~WindowShownWatch() { xcb_disconnect(connection_); }

std::string WindowShownWatch::TitleOf(unsigned window) {
  // The length counts 4-byte units, so at most 256 * 4 = 1024 bytes of the title come back.
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
  const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
  // There is no reply when, for instance, the window was destroyed after its event was sent.
  if (!reply) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::optional<std::chrono::steady_clock::time_point> WindowShownWatch::WaitShown(const std::string& title,
                                                                                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The queue is emptied before sleeping, as TitleOf may read further events into it while it
    // waits for its reply. Events of other windows are dropped, so a later call cannot find them.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      // Taken before TitleOf, whose round trip to the server would otherwise count as part of the
      // time.
      const auto when = std::chrono::steady_clock::now();
      // The top bit only marks events sent by another client.
      const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
      const xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
      std::free(event);
      if (mapped && TitleOf(window) == title) return when;
    }
    if (xcb_connection_has_error(connection_) != 0) throw std::runtime_error("lost the X display");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

bool WindowShownWatch::Shown(const std::string& title) {
  const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr), &std::free);
  if (!tree) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr),
        &std::free);
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && TitleOf(children[i]) == title) return true;
  }
  return false;
}

bool WindowShownWatch::TrayPresent() {
  constexpr char kTraySelection[] = "_NET_SYSTEM_TRAY_S0";
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof kTraySelection - 1, kTraySelection),
                            nullptr),
      &std::free);
  if (!atom) return false;
  const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atom->atom), nullptr),
      &std::free);
  return owner && owner->owner != XCB_NONE;
}

}  // namespace bench
