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
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// A compositor that accepts the connection and never answers would hold Qt's first
// round trip, before the loop runs, for ever: the probe makes that round trip itself
// first, and gives it this long.
constexpr int kWaylandRoundTripDeadlineMs = 2000;

// The Wayland wire format: each message is its object's ID, then one word of its size
// in bytes (header included) above its opcode, then its arguments, in words of the
// host's byte order.
constexpr std::uint32_t kDisplayObject = 1;
constexpr std::uint32_t kRegistryObject = 2;
constexpr std::uint32_t kCallbackObject = 3;
constexpr std::uint16_t kDisplaySync = 0;
constexpr std::uint16_t kDisplayGetRegistry = 1;
constexpr std::uint16_t kDisplayErrorEvent = 0;
constexpr std::uint16_t kCallbackDoneEvent = 0;
constexpr std::size_t kHeaderBytes = 8;

int MillisecondsLeft(std::chrono::steady_clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// What the compositor said to wl_display.get_registry and wl_display.sync sent on
// the connected socket: the sync's callback done (it has answered everything before
// it, the registry's globals too), a protocol error, or nothing by the end.
std::optional<std::string> WaylandRoundTripFails(int fd, const std::string& path,
                                                 std::chrono::steady_clock::time_point end) {
  const auto request = [](std::uint16_t opcode, std::uint32_t newId) {
    return std::array<std::uint32_t, 3>{kDisplayObject, (12u << 16) | opcode, newId};
  };
  std::array<std::uint32_t, 6> requests{};
  const auto registry = request(kDisplayGetRegistry, kRegistryObject);
  const auto sync = request(kDisplaySync, kCallbackObject);
  std::copy(registry.begin(), registry.end(), requests.begin());
  std::copy(sync.begin(), sync.end(), requests.begin() + 3);
  // A new socket's buffer takes these few bytes at once.
  if (send(fd, requests.data(), sizeof requests, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof requests)) {
    return "cannot write to Wayland display \"" + path + "\": " + std::strerror(errno);
  }
  std::vector<std::uint8_t> received;
  std::array<std::uint8_t, 4096> chunk;
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    const int ready = poll(&readable, 1, MillisecondsLeft(end));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "Wayland display \"" + path + "\" did not answer within 2 s";
    const ssize_t count = recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) return "Wayland display \"" + path + "\" closed the connection";
    received.insert(received.end(), chunk.begin(), chunk.begin() + count);
    std::size_t at = 0;
    while (received.size() - at >= kHeaderBytes) {
      std::uint32_t header[2];
      std::memcpy(header, received.data() + at, sizeof header);
      const std::size_t size = header[1] >> 16;
      const auto opcode = static_cast<std::uint16_t>(header[1] & 0xffff);
      if (size < kHeaderBytes || size % 4 != 0) return "Wayland display \"" + path + "\" sent a malformed message";
      if (received.size() - at < size) break;
      if (header[0] == kCallbackObject && opcode == kCallbackDoneEvent) return std::nullopt;
      if (header[0] == kDisplayObject && opcode == kDisplayErrorEvent) {
        return "Wayland display \"" + path + "\" refused the client";
      }
      at += size;
    }
    received.erase(received.begin(), received.begin() + static_cast<long>(at));
  }
}

// A Wayland compositor takes any client that can connect to its socket; it must also
// answer, within the deadline.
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
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaylandRoundTripDeadlineMs);
  // Non-blocking: a compositor whose backlog is full would hold a blocking connect.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::string("cannot make a socket: ") + std::strerror(errno);
  std::optional<std::string> unusable;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    unusable = errno == EAGAIN ? "Wayland display \"" + path + "\" takes no more connections"
                               : "cannot open Wayland display \"" + path + "\": " + std::strerror(errno);
  } else {
    unusable = WaylandRoundTripFails(fd, path, end);
  }
  close(fd);
  return unusable;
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
