// The end of the session told by logind over a private system bus: a dbus-daemon of the
// test's own, with a stand-in login1 service. Needs root, /dev/fuse and dbus-daemon.

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>

#include "WithEmulator.h"

namespace {

namespace fs = std::filesystem;

constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";

// A system bus of the test's own: anyone may own any name and call anything on it.
class PrivateSystemBus {
 public:
  PrivateSystemBus() : directory_("kestrune-bus") {
    const fs::path config = directory_.Path() / "bus.conf";
    const fs::path socket = directory_.Path() / "bus";
    std::ofstream(config) << "<busconfig>\n"
                             "  <type>system</type>\n"
                             "  <listen>unix:path=" << socket.string() << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow user=\"*\"/><allow own=\"*\"/>\n"
                             "    <allow send_destination=\"*\"/><allow receive_sender=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    address_ = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + socket.string();
    daemon_ = std::make_unique<emulator::ChildProcess>(
        std::vector<std::string>{kDbusDaemon, "--nofork", "--config-file=" + config.string()},
        std::vector<std::string>{}, (directory_.Path() / "daemon.out").string(),
        (directory_.Path() / "daemon.err").string());
    ready_ = e2e::WaitUntil([&socket] { return fs::exists(socket); });
    const fs::path said = directory_.Path() / "logind.out";
    logind_ = std::make_unique<emulator::ChildProcess>(std::vector<std::string>{KESTRUNE_STAND_IN_LOGIND},
                                                       std::vector<std::string>{address_}, said.string(),
                                                       (directory_.Path() / "logind.err").string());
    ready_ = ready_ && SaysLine("ready");
  }
  // A stopped daemon would hold the stand-in's own exit.
  ~PrivateSystemBus() {
    if (daemonStopped_) kill(daemon_->Pid(), SIGCONT);
  }
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Address() const { return address_; }
  // What the stand-in logind said, one event a line.
  std::string Said() const { return emulator::ReadTextFile((directory_.Path() / "logind.out").string()); }
  bool SaysLine(const std::string& line) const {
    return e2e::WaitUntil([&] { return ("\n" + Said()).find("\n" + line + "\n") != std::string::npos; });
  }
  void AnnounceShutdown() { kill(logind_->Pid(), SIGUSR1); }
  // The daemon hangs: it keeps its socket and its clients, and answers nothing.
  void StopDaemon() {
    kill(daemon_->Pid(), SIGSTOP);
    daemonStopped_ = true;
  }

 private:
  emulator::TemporaryDirectory directory_;
  std::string address_;
  std::unique_ptr<emulator::ChildProcess> daemon_;
  std::unique_ptr<emulator::ChildProcess> logind_;
  bool ready_ = false;
  bool daemonStopped_ = false;
};

class SessionEndTest : public e2e::WithEmulator<::testing::TestWithParam<const char*>> {
 protected:
  void SetUp() override {
    if (!fs::exists(kDbusDaemon)) GTEST_SKIP() << "no dbus-daemon here";
    WithEmulator::SetUp();
  }

  void Start(const std::vector<std::string>& environment) {
    watchdog_ = Ctl().Plug({}).node;
    program_ = home_->Start("run", GetParam(), environment);
    ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << home_->Errors("run");
  }

  std::string watchdog_;
};

// With both options ticked, the watchdog hears the shutdown notice before logind may go
// on with the shutdown.
TEST_P(SessionEndTest, LogindsShutdownIsToldToTheWatchdogBeforeTheDelayIsReleased) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ready()) << bus.Said();
  Tick({"Message_KS_Correct", "To_use_KS_in_the_process_of_rebooting_the_PC"});
  Start({bus.Address()});
  ASSERT_TRUE(bus.SaysLine("inhibit shutdown Kestrune delay")) << bus.Said();
  ASSERT_TRUE(program_->Running());

  bus.AnnounceShutdown();
  const auto code = program_->WaitExit(e2e::kDeadline);
  ASSERT_TRUE(code.has_value()) << home_->Errors("run");
  EXPECT_EQ(*code, 0) << home_->Errors("run");
  EXPECT_TRUE(bus.SaysLine("released")) << bus.Said();
  const std::string errors = home_->Errors("run");
  const auto told = errors.find("shutdown notice sent to the watchdog: the session ends\n");
  const auto released = errors.find("logind: shutdown delay released\n");
  EXPECT_NE(errors.find("logind: the system shuts down\n"), std::string::npos) << errors;
  ASSERT_NE(told, std::string::npos) << errors;
  EXPECT_LT(told, released) << errors;
  const auto writes = e2e::WritesTo(Ctl().Log(), watchdog_);
  ASSERT_FALSE(writes.empty());
  EXPECT_TRUE(e2e::IsShutdownNotice(writes.back())) << "the last word is the shutdown notice";
}

TEST_P(SessionEndTest, WithoutASystemBusItSaysSoOnceAndRuns) {
  Start({"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus"});
  const std::string errors = home_->Errors("run");
  const std::string said = "shutdown notices come only from signals and the session";
  const auto first = errors.find(said);
  EXPECT_NE(first, std::string::npos) << errors;
  EXPECT_EQ(errors.find(said, first + 1), std::string::npos) << errors;
  EXPECT_TRUE(program_->Running());
}

INSTANTIATE_TEST_SUITE_P(Executables, SessionEndTest, ::testing::Values("kestruned", "kestrune"),
                         [](const auto& info) { return std::string(info.param); });

// When the bus daemon hangs: before the program connects (it never gets past the
// handshake), or once the program holds its delay lock.
enum class DaemonStops { BeforeTheStart, OnceTheLockIsHeld };

class HungBusTest
    : public e2e::WithEmulator<::testing::TestWithParam<std::tuple<const char*, DaemonStops>>> {
 protected:
  void SetUp() override {
    if (!fs::exists(kDbusDaemon)) GTEST_SKIP() << "no dbus-daemon here";
    WithEmulator::SetUp();
  }
};

// The end of the session waits on nothing the bus daemon would have to do: the notice
// is written, the delay lock is let go by closing it, and the program ends.
TEST_P(HungBusTest, AHungBusDaemonDoesNotHoldTheEnd) {
  const auto [executable, stops] = GetParam();
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ready()) << bus.Said();
  Tick({"Message_KS_Correct", "To_use_KS_in_the_process_of_rebooting_the_PC"});
  const std::string watchdog = Ctl().Plug({}).node;
  if (stops == DaemonStops::BeforeTheStart) bus.StopDaemon();
  program_ = home_->Start("run", executable, {bus.Address()});
  ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << home_->Errors("run");
  ASSERT_FALSE(WaitForWrites(watchdog, 3).empty()) << home_->Errors("run");
  if (stops == DaemonStops::OnceTheLockIsHeld) {
    ASSERT_TRUE(bus.SaysLine("inhibit shutdown Kestrune delay")) << bus.Said();
    bus.StopDaemon();
  }

  kill(program_->Pid(), SIGTERM);
  const auto code = program_->WaitExit(std::chrono::seconds(5));
  ASSERT_TRUE(code.has_value()) << "still running with the bus daemon stopped\n" << home_->Errors("run");
  EXPECT_EQ(*code, 0) << home_->Errors("run");
  if (stops == DaemonStops::OnceTheLockIsHeld) {
    EXPECT_TRUE(bus.SaysLine("released")) << bus.Said();
  }
  const auto writes = e2e::WritesTo(Ctl().Log(), watchdog);
  ASSERT_FALSE(writes.empty());
  EXPECT_TRUE(e2e::IsShutdownNotice(writes.back())) << "the last word is the shutdown notice";
}

INSTANTIATE_TEST_SUITE_P(
    Executables, HungBusTest,
    ::testing::Combine(::testing::Values("kestruned", "kestrune"),
                       ::testing::Values(DaemonStops::BeforeTheStart, DaemonStops::OnceTheLockIsHeld)),
    [](const auto& info) {
      const bool before = std::get<1>(info.param) == DaemonStops::BeforeTheStart;
      return std::string(std::get<0>(info.param)) + (before ? "_StoppedBeforeTheStart" : "_StoppedOnceTheLockIsHeld");
    });

}  // namespace
