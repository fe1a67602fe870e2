#pragma once

// The program's widgets as an assistive technology reads them: a session bus of the
// test's own with the accessibility bus on it (at-spi-bus-launcher, which starts the
// registry of the applications), and Qt's bridge in the program, turned on by the
// variables of Environment(). A widget is read with its role, its text, whether it is
// on screen and checked, and where it is on screen, so that a test clicks it through
// the X server as a user would. Needs dbus-daemon and at-spi2-core.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "EmulatorHarness.h"
#include "WithEmulator.h"

namespace e2e {

class AccessibleDesktop {
 public:
  static constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
  static constexpr char kBusLauncher[] = "/usr/libexec/at-spi-bus-launcher";

  static std::optional<std::string> UnavailableReason() {
    for (const char* tool : {kDbusDaemon, kBusLauncher}) {
      if (!std::filesystem::exists(tool)) {
        return std::string(tool) + " is not installed (scripts/install-deps.sh installs it)";
      }
    }
    return std::nullopt;
  }

  struct Widget {
    std::string role;
    std::string name;
    bool showing = false;
    bool checked = false;
    int x = 0, y = 0, width = 0, height = 0;
    int CentreX() const { return x + width / 2; }
    int CentreY() const { return y + height / 2; }
  };

  explicit AccessibleDesktop(const std::string& display) : folder_("kestrune-a11y") {
    const std::string socket = In("session-bus");
    sessionAddress_ = "unix:path=" + socket;
    std::ofstream(In("session.conf")) << "<busconfig>\n"
                                         "  <type>session</type>\n"
                                         "  <listen>unix:path=" << socket << "</listen>\n"
                                         "  <auth>EXTERNAL</auth>\n"
                                         "  <policy context=\"default\">\n"
                                         "    <allow user=\"*\"/><allow own=\"*\"/>\n"
                                         "    <allow send_destination=\"*\"/><allow receive_sender=\"*\"/>\n"
                                         "  </policy>\n"
                                         "</busconfig>\n";
    daemon_ = std::make_unique<emulator::ChildProcess>(
        std::vector<std::string>{kDbusDaemon, "--nofork", "--config-file=" + In("session.conf")},
        std::vector<std::string>{}, In("daemon.out"), In("daemon.err"));
    if (!WaitUntil([&] { return std::filesystem::exists(socket); })) return;
    // The launcher's own bus goes in the runtime folder given, and what it keeps in a
    // home in this one, not in the user's.
    const std::string runtime = In("runtime");
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::filesystem::create_directory(In("home"));
    launcher_ = std::make_unique<emulator::ChildProcess>(
        std::vector<std::string>{kBusLauncher, "--launch-immediately"},
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_, "DISPLAY=" + display,
                                 "XDG_RUNTIME_DIR=" + runtime, "HOME=" + In("home"), "PATH=/usr/bin:/bin"},
        In("launcher.out"), In("launcher.err"));
    WaitUntil([&] { return Connect(); });
  }
  ~AccessibleDesktop() {
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    launcher_.reset();
    daemon_.reset();
  }
  AccessibleDesktop(const AccessibleDesktop&) = delete;
  AccessibleDesktop& operator=(const AccessibleDesktop&) = delete;

  bool Ready() const { return bus_ != nullptr; }
  std::string Said() const { return emulator::ReadTextFile(In("launcher.err")) + emulator::ReadTextFile(In("daemon.err")); }
  // What a program is started with for its widgets to be read here.
  std::vector<std::string> Environment() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
  }

  // Every widget on screen of every application's windows, in the order of their trees
  // (a window's widgets in the order they were made); what is off screen is left out
  // with what it holds.
  std::vector<Widget> Widgets() {
    std::vector<Widget> widgets;
    for (const auto& [application, root] : Children("org.a11y.atspi.Registry", kRoot)) {
      for (const auto& [owner, path] : Children(application, root)) Walk(owner, path, widgets);
    }
    return widgets;
  }
  // The first widget on screen with that role and text; with after, the first that
  // comes after a widget with that text (an item of the bar of that title).
  std::optional<Widget> Find(const std::string& role, const std::string& name, const std::string& after = {}) {
    bool past = after.empty();
    for (const Widget& widget : Widgets()) {
      if (past && widget.role == role && widget.name == name) return widget;
      past = past || widget.name == after;
    }
    return std::nullopt;
  }

 private:
  static constexpr char kRoot[] = "/org/a11y/atspi/accessible/root";
  static constexpr char kAccessible[] = "org.a11y.atspi.Accessible";
  static constexpr unsigned kStateChecked = 4;
  static constexpr unsigned kStateShowing = 25;

  std::string In(const char* name) const { return (folder_.Path() / name).string(); }

  // The accessibility bus, at the address the launcher gives on the session bus.
  bool Connect() {
    sd_bus* session = nullptr;
    std::string address;
    if (Open(sessionAddress_, &session)) {
      sd_bus_message* reply = nullptr;
      const char* given = nullptr;
      if (sd_bus_call_method(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, &reply,
                             "") >= 0 &&
          sd_bus_message_read(reply, "s", &given) >= 0) {
        address = given;
      }
      sd_bus_message_unref(reply);
      sd_bus_flush_close_unref(session);
    }
    return !address.empty() && Open(address, &bus_);
  }
  static bool Open(const std::string& address, sd_bus** bus) {
    sd_bus* made = nullptr;
    if (sd_bus_new(&made) < 0) return false;
    if (sd_bus_set_address(made, address.c_str()) < 0 || sd_bus_set_bus_client(made, 1) < 0 || sd_bus_start(made) < 0) {
      sd_bus_unref(made);
      return false;
    }
    *bus = made;
    return true;
  }

  std::vector<std::pair<std::string, std::string>> Children(const std::string& owner, const std::string& path) {
    std::vector<std::pair<std::string, std::string>> children;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_, owner.c_str(), path.c_str(), kAccessible, "GetChildren", nullptr, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(so)") >= 0) {
      const char* childOwner = nullptr;
      const char* childPath = nullptr;
      while (sd_bus_message_read(reply, "(so)", &childOwner, &childPath) > 0) children.emplace_back(childOwner, childPath);
    }
    sd_bus_message_unref(reply);
    return children;
  }
  void Walk(const std::string& owner, const std::string& path, std::vector<Widget>& widgets) {
    Widget widget;
    if (!Read(owner, path, widget) || !widget.showing) return;
    widgets.push_back(widget);
    for (const auto& [childOwner, childPath] : Children(owner, path)) Walk(childOwner, childPath, widgets);
  }
  bool Read(const std::string& owner, const std::string& path, Widget& widget) {
    char* text = nullptr;
    if (sd_bus_get_property_string(bus_, owner.c_str(), path.c_str(), kAccessible, "Name", nullptr, &text) < 0) {
      return false;
    }
    widget.name = text;
    free(text);
    sd_bus_message* reply = nullptr;
    const char* role = nullptr;
    if (sd_bus_call_method(bus_, owner.c_str(), path.c_str(), kAccessible, "GetRoleName", nullptr, &reply, "") >= 0 &&
        sd_bus_message_read(reply, "s", &role) >= 0) {
      widget.role = role;
    }
    reply = sd_bus_message_unref(reply);
    std::uint32_t low = 0, high = 0;
    if (sd_bus_call_method(bus_, owner.c_str(), path.c_str(), kAccessible, "GetState", nullptr, &reply, "") >= 0 &&
        sd_bus_message_read(reply, "au", 2, &low, &high) >= 0) {
      widget.checked = (low & (1u << kStateChecked)) != 0;
      widget.showing = (low & (1u << kStateShowing)) != 0;
    }
    reply = sd_bus_message_unref(reply);
    // On screen: the extents in the screen's coordinates.
    if (sd_bus_call_method(bus_, owner.c_str(), path.c_str(), "org.a11y.atspi.Component", "GetExtents", nullptr, &reply,
                           "u", 0u) >= 0) {
      sd_bus_message_read(reply, "(iiii)", &widget.x, &widget.y, &widget.width, &widget.height);
    }
    sd_bus_message_unref(reply);
    return true;
  }

  emulator::TemporaryDirectory folder_;
  std::string sessionAddress_;
  std::unique_ptr<emulator::ChildProcess> daemon_;
  std::unique_ptr<emulator::ChildProcess> launcher_;
  sd_bus* bus_ = nullptr;
};

}  // namespace e2e
