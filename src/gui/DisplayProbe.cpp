#include "gui/DisplayProbe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QLibraryInfo>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace gui {
namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// An X server that accepts the connection and never answers (stopped, hung in its
// driver) would hold the handshake, and the program with it, for ever: the handshake
// runs in a child that is given this long.
constexpr int kXHandshakeDeadlineMs = 2000;

// The X server's full handshake, authorisation included, as Qt's would do it. The
// program has made no thread yet, so the child may run xcb freely.
std::optional<std::string> XDisplayUnusable(const std::string& display) {
  if (display.empty()) return "DISPLAY is not set";
  const pid_t child = fork();
  if (child < 0) return std::string("cannot probe the X display: ") + std::strerror(errno);
  if (child == 0) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    _exit(xcb_connection_has_error(connection) == 0 ? 0 : 1);
  }
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  bool ended = false;
  if (pidfd >= 0) {
    pollfd end{pidfd, POLLIN, 0};
    int ready = 0;
    do {
      ready = poll(&end, 1, kXHandshakeDeadlineMs);
    } while (ready < 0 && errno == EINTR);
    ended = ready > 0;
    close(pidfd);
  }
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) return "X display \"" + display + "\" did not answer within 2 s";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "cannot open X display \"" + display + "\"";
  return std::nullopt;
}

// Qt aborts when the platform it is told to use has no plugin; the Wayland one comes
// in a package of its own.
bool QtHasWaylandPlugin() {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
  return !platforms.entryList({"libqwayland-*.so"}, QDir::Files).isEmpty();
}

// A Wayland compositor takes any client that can connect to its socket.
std::optional<std::string> WaylandDisplayUnusable(const std::string& display) {
  if (display.empty()) return "WAYLAND_DISPLAY is not set";
  if (!QtHasWaylandPlugin()) return "no Qt platform plugin for Wayland (Debian package qt6-wayland)";
  std::string path = display;
  if (path.front() != '/') {
    const std::string runtime = Variable("XDG_RUNTIME_DIR");
    if (runtime.empty()) return "XDG_RUNTIME_DIR is not set for Wayland display \"" + display + "\"";
    path = runtime + "/" + display;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return "Wayland display path too long: " + path;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("cannot make a socket: ") + std::strerror(errno);
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const int error = errno;
  close(fd);
  if (!connected) return "cannot open Wayland display \"" + path + "\": " + std::strerror(error);
  return std::nullopt;
}

// The first platform of a QT_QPA_PLATFORM list ("wayland;xcb"), without its options.
std::string FirstPlatform(const std::string& platforms) {
  const std::string first = platforms.substr(0, platforms.find(';'));
  return first.substr(0, first.find(':'));
}

}  // namespace

std::optional<std::string> DisplayUnusableReason() {
  const std::string chosen = Variable("QT_QPA_PLATFORM");
  const std::string x = Variable("DISPLAY");
  const std::string wayland = Variable("WAYLAND_DISPLAY");
  if (!chosen.empty()) {
    const std::string platform = FirstPlatform(chosen);
    if (platform == "xcb") return XDisplayUnusable(x);
    if (platform.starts_with("wayland")) return WaylandDisplayUnusable(wayland);
    return std::nullopt;  // offscreen, vnc, eglfs...: they need no display server
  }
  if (x.empty() && wayland.empty()) return "DISPLAY and WAYLAND_DISPLAY are not set";
  // An X display first: Qt's own plugin for it is always there, and a Wayland session
  // offers one through Xwayland.
  const std::optional<std::string> xUnusable = x.empty() ? std::optional<std::string>("") : XDisplayUnusable(x);
  if (!xUnusable) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return std::nullopt;
  }
  const std::optional<std::string> waylandUnusable = WaylandDisplayUnusable(wayland);
  if (!waylandUnusable) {
    setenv("QT_QPA_PLATFORM", "wayland", 1);
    return std::nullopt;
  }
  return x.empty() ? *waylandUnusable : *xUnusable;
}

}  // namespace gui
