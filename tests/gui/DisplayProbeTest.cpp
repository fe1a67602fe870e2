// Which display the GUI front would open, decided before any of Qt exists. X servers
// are started only by the end-to-end tests; here the X cases are those that fail. The
// Wayland compositors here are sockets that speak just enough of the protocol.

#include "gui/DisplayProbe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ReadAll.h"

namespace {

namespace fs = std::filesystem;

// Each case prepares environment variables and sockets, asks gui::DisplayUnusableReason once, and
// checks whether a reason came back and, in the parameterised cases, what QT_QPA_PLATFORM holds
// afterwards. Those cases replace placeholders in their variables with the fake compositor's
// folder or a free X display number before DisplayEnvironment applies them. The last test holds
// open a socket on which nothing is accepted, so the probe has to give up by its deadline. The
// environment belongs to the whole process, so DisplayEnvironment restores it when each case ends.
constexpr const char* kVariables[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};

// Sets exactly the given display variables for one case, and puts back what was there.
class DisplayEnvironment {
 public:
  explicit DisplayEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : kVariables) {
      // The value is copied before unsetenv, since the pointer from getenv need not outlive the
      // change. A variable that was unset gets no entry and so stays unset afterwards.
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }
  ~DisplayEnvironment() {
    // All four are cleared first because the probe may have set one that was absent, as it does
    // with QT_QPA_PLATFORM in the Wayland case. Restoring only the saved ones would leak it into
    // the next case.
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

// A Wayland compositor's socket, served from a thread: it answers the client's
// wl_display.sync with the callback's done event, as every compositor does once it has
// answered what came before, or, silent, takes the connection and never answers.
class FakeCompositor {
 public:
  enum class Answers { Sync, Never };

  explicit FakeCompositor(Answers answers = Answers::Sync) : answers_(answers) {
    char pattern[] = "/tmp/kestrune-wayland-XXXXXX";
    folder_ = mkdtemp(pattern);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder_ + "/wayland-7";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 4) == 0;
    if (listening_) server_ = std::thread([this] { Serve(); });
  }
  ~FakeCompositor() {
    stop_ = true;
    if (server_.joinable()) server_.join();
    for (const int client : clients_) close(client);
    close(fd_);
    fs::remove_all(folder_);
  }
  bool Listening() const { return listening_; }
  const std::string& RuntimeFolder() const { return folder_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      if (poll(&waiting, 1, kStopCheckMs) != 1) continue;
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      clients_.push_back(client);
      if (answers_ == Answers::Never) continue;
      // get_registry(2) and sync(3), three words each.
      std::array<std::uint32_t, 6> requests{};
      if (!fakes::ReadAll(client, requests.data(), sizeof requests)) continue;
      const std::uint32_t callback = requests[5];
      const std::array<std::uint32_t, 3> done{callback, (12u << 16) | 0u, 1u};
      [[maybe_unused]] const ssize_t written = write(client, done.data(), sizeof done);
    }
  }

  static constexpr int kStopCheckMs = 50;
  const Answers answers_;
  std::string folder_;
  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::vector<int> clients_;
  std::thread server_;
};

// A display number no X server here answers.
std::string UnusedXDisplay() {
  // With X150 and X151 present, the result is ":152".
  int number = 150;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  return ":" + std::to_string(number);
}

struct ProbeCase {
  std::string name;
  std::map<std::string, std::string> environment;  // "@runtime" stands for the compositor's folder
  bool usable;
  std::string chosenPlatform;  // QT_QPA_PLATFORM after the probe; "" when unset
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class DisplayProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(DisplayProbeTest, DecidesBeforeQtWhetherTheDisplayOpens) {
  FakeCompositor compositor;
  ASSERT_TRUE(compositor.Listening());
  // A copy, because GetParam returns a const case and the placeholders are replaced in place.
  std::map<std::string, std::string> environment = GetParam().environment;
  for (auto& [name, value] : environment) {
    if (value == "@runtime") value = compositor.RuntimeFolder();
    if (value == "@unusedX") value = UnusedXDisplay();
  }
  const DisplayEnvironment set(environment);
  const std::optional<std::string> why = gui::DisplayUnusableReason();
  EXPECT_EQ(!why.has_value(), GetParam().usable) << why.value_or("usable");
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  EXPECT_EQ(platform == nullptr ? std::string() : std::string(platform), GetParam().chosenPlatform);
}

// A usable Wayland case expects "wayland" to be written to QT_QPA_PLATFORM; a failing case expects
// the variable as it was, unset or with its whole list. No socket exists for wayland-9, as the
// compositor listens on wayland-7.
INSTANTIATE_TEST_SUITE_P(
    Environments, DisplayProbeTest,
    ::testing::Values(
        ProbeCase{"Nothing", {}, false, ""},
        ProbeCase{"XWithoutServer", {{"DISPLAY", "@unusedX"}}, false, ""},
        ProbeCase{"XcbChosenWithoutServer", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "@unusedX"}}, false, "xcb"},
        ProbeCase{"OffscreenNeedsNoServer", {{"QT_QPA_PLATFORM", "offscreen"}}, true, "offscreen"},
        ProbeCase{"Wayland", {{"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", "@runtime"}}, true, "wayland"},
        ProbeCase{"WaylandWhenXFails",
                  {{"DISPLAY", "@unusedX"}, {"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", "@runtime"}},
                  true,
                  "wayland"},
        ProbeCase{"WaylandWithoutCompositor", {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", "@runtime"}},
                  false, ""},
        ProbeCase{"WaylandChosenFromAListWithoutCompositor",
                  {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", "@runtime"}},
                  false,
                  "wayland;xcb"},
        ProbeCase{"WaylandWithoutRuntimeFolder", {{"WAYLAND_DISPLAY", "wayland-7"}}, false, ""}),
    [](const auto& info) { return info.param.name; });

// An X server that takes the connection and never answers: its socket where xcb looks
// first on Linux (the abstract name), listening, never accepting.
class SilentXServer {
 public:
  SilentXServer() {
    int number = 600;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    // An abstract name leaves no file, so the check above can miss one in use; bind then fails and
    // the next number is tried. If none below 900 works, listening_ stays false and the test's
    // ASSERT stops it.
    for (; number < 900 && !listening_; ++number) {
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
      std::memcpy(address.sun_path + 1, name.c_str(), name.size());
      // The length covers the leading null, which marks an abstract name, and the name without a
      // terminator: for X600, 2 + 1 + 19 = 22 bytes. With sizeof address the trailing zeros would
      // become part of the name, and a client asking for the bare name would not find it.
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 4) == 0;
      if (listening_) {
        display_ = ":" + std::to_string(number);
      } else {
        close(fd_);
        fd_ = -1;
      }
    }
  }
  ~SilentXServer() {
    if (fd_ >= 0) close(fd_);
  }
  bool Listening() const { return listening_; }
  const std::string& Display() const { return display_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
  std::string display_;
};

TEST(DisplayProbeDeadlineTest, AnXServerThatNeverAnswersIsUnusable) {
  SilentXServer server;
  ASSERT_TRUE(server.Listening());
  const DisplayEnvironment set({{"DISPLAY", server.Display()}});
  const std::optional<std::string> why = gui::DisplayUnusableReason();
  // The kernel completes a connection from the listen backlog without an accept, so it is the
  // missing reply that has to time out.
  EXPECT_EQ(why, "X display \"" + server.Display() + "\" did not answer within 2 s");
}

// A compositor that takes the connection and never answers (stopped, hung) would hold
// Qt's first round trip for ever; the probe's own round trip gives up in time.
TEST(DisplayProbeDeadlineTest, AWaylandCompositorThatNeverAnswersIsUnusable) {
  FakeCompositor compositor(FakeCompositor::Answers::Never);
  ASSERT_TRUE(compositor.Listening());
  const DisplayEnvironment set({{"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", compositor.RuntimeFolder()}});
  const std::optional<std::string> why = gui::DisplayUnusableReason();
  EXPECT_EQ(why, "Wayland display \"" + compositor.RuntimeFolder() + "/wayland-7\" did not answer within 2 s");
  EXPECT_EQ(std::getenv("QT_QPA_PLATFORM"), nullptr);
}

}  // namespace
