#pragma once

// Watches an X display for a top-level window of a given title being mapped: when the
// program's main window is shown, seen from outside as the X server sees it. Also says
// whether such a window is shown now, and whether a system tray is there.

#include <chrono>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace bench {

class WindowShownWatch {
 public:
  // Connects and starts watching before the program starts, so that no map is missed.
  // Throws std::runtime_error when the display cannot be reached.
  explicit WindowShownWatch(const std::string& display);
  ~WindowShownWatch();
  WindowShownWatch(const WindowShownWatch&) = delete;
  WindowShownWatch& operator=(const WindowShownWatch&) = delete;

  // When a window of that title was mapped, or nullopt after the timeout.
  std::optional<std::chrono::steady_clock::time_point> WaitShown(const std::string& title,
                                                                 std::chrono::milliseconds timeout);
  // Whether a top-level window of that title is mapped now.
  bool Shown(const std::string& title);
  // Whether a system tray owns its selection on the first screen.
  bool TrayPresent();

 private:
  std::string TitleOf(unsigned window);

  xcb_connection_t* connection_ = nullptr;
  unsigned root_ = 0;
};

}  // namespace bench
