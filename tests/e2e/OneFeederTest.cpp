// Two instances on one watchdog, each with a runtime folder of its own, as the system
// service and the desktop's window are: one feeds it, the other stands by and sends it
// nothing, and takes over at once when the feeder dies. Both executables, against the
// emulator; the window's front under an X server of the test's own. Needs root,
// /dev/fuse, Xvfb and dbus-daemon.

#include <pwd.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HeartbeatPeriods.h"
#include "PrivateSystemBus.h"
#include "WithEmulator.h"
#include "XvfbServer.h"

namespace {

using namespace std::chrono_literals;
using emulator::LoggedWrite;
using namespace watchdog_codes;

constexpr char kStandingBy[] = ": standing by: fed by another instance";

std::uint64_t MonotonicNowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U + static_cast<std::uint64_t>(now.tv_nsec);
}

std::string UserName() {
  const passwd* user = getpwuid(geteuid());
  return user ? user->pw_name : "";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class OneFeederTest : public e2e::WithEmulator<> {
 protected:
  void SetUp() override {
    if (!PrivateSystemBus::DaemonInstalled()) GTEST_SKIP() << "no dbus-daemon here";
    if (const auto why = emulator::XvfbServer::UnavailableReason()) GTEST_SKIP() << *why;
    WithEmulator::SetUp();
    if (IsSkipped()) return;
    display_.emplace();
    window_ = std::make_unique<emulator::ProgramHome>(
        std::vector<std::string>{KESTRUNE_PROGRAM_BINARY, KESTRUNE_HEADLESS_BINARY}, *emulator_);
    watchdog_ = Ctl().Plug({}).node;
    node_ = (emulator_->DevRoot() / watchdog_).string();
  }
  void TearDown() override {
    windowProgram_.reset();
    if (window_) ExpectNoReportFromRunsIn(*window_);
    window_.reset();
    WithEmulator::TearDown();
    display_.reset();
  }
  void ExpectNoReportFromRunsIn(const emulator::ProgramHome& home) const {
    for (const auto& entry : std::filesystem::directory_iterator(home.BinFolder().parent_path())) {
      if (entry.path().extension() == ".err") {
        e2e::ExpectNoSanitizerReport(emulator::ReadTextFile(entry.path().string()), entry.path().stem().string());
      }
    }
  }

  // The run is ready and, when it stands by, has said so. The window runs a core of its
  // own: where the machine runs the system service, it would attach to that one.
  std::unique_ptr<emulator::ChildProcess> StartIn(const emulator::ProgramHome& home, const std::string& run,
                                                  const std::string& executable, bool standsBy,
                                                  const std::vector<std::string>& environment = {}) {
    const std::vector<std::string> arguments =
        executable == "kestrune" ? std::vector<std::string>{"--own"} : std::vector<std::string>{};
    auto program = home.Start(run, executable, environment, arguments);
    EXPECT_TRUE(home.WaitForLine(run, "ready", e2e::kDeadline)) << home.Errors(run);
    if (standsBy) {
      EXPECT_TRUE(e2e::WaitUntil([&] { return Contains(home.Errors(run), kStandingBy); })) << home.Errors(run);
    }
    return program;
  }
  // The first line of the status the instance of that home gives.
  std::string WatchdogStatus(const emulator::ProgramHome& home) {
    const std::string run = "status" + std::to_string(++commands_);
    const auto client = home.Start(run, "kestruned", {}, {"status"});
    EXPECT_EQ(client->WaitExit(e2e::kDeadline), 0) << home.Errors(run);
    const std::string output = home.Output(run);
    return output.substr(0, output.find('\n'));
  }
  std::vector<LoggedWrite> Writes(std::uint64_t from) { return e2e::WritesTo(Ctl().Log(from), watchdog_); }

  std::optional<emulator::XvfbServer> display_;
  std::unique_ptr<emulator::ProgramHome> window_;
  std::unique_ptr<emulator::ChildProcess> windowProgram_;
  std::string watchdog_;
  std::string node_;  // as the program names it
  int commands_ = 0;
};

// The service feeds; the window, started after it, stands by: the watchdog hears one
// heartbeat every half second, not two. Killed, the service lets go of the watchdog, and
// the window takes it up within the next tick, as it would a watchdog just found.
TEST_F(OneFeederTest, OneFeedsTheOtherStandsByAndTakesOverWhenTheFeederIsKilled) {
  program_ = StartIn(*home_, "service", "kestruned", false);
  ASSERT_GE(WaitForWrites(watchdog_, 3).size(), 3U);
  windowProgram_ = StartIn(*window_, "window", "kestrune", true, {"DISPLAY=" + display_->Display()});
  const std::string feeder = "(PID " + std::to_string(program_->Pid()) + ", user " + UserName() + ")";
  EXPECT_TRUE(Contains(window_->Errors("window"), kStandingBy + (" " + feeder) + "\n")) << window_->Errors("window");

  EXPECT_EQ(WatchdogStatus(*home_), "watchdog: present, fed through " + node_);
  EXPECT_EQ(WatchdogStatus(*window_), "watchdog: present, standing by: fed by another instance " + feeder);

  // Seven periods of one feeder take 3.5 s; two feeders would crowd them into 1.75 s.
  const std::uint64_t from = NextSeq();
  const auto fed = e2e::WaitForHeartbeats(Ctl(), *program_, watchdog_, from, 8);
  std::vector<LoggedWrite> heartbeats;
  std::copy_if(fed.begin(), fed.end(), std::back_inserter(heartbeats), e2e::IsHeartbeat);
  ASSERT_GE(heartbeats.size(), 8U);
  EXPECT_GE(heartbeats[7].monotonicNs - heartbeats[0].monotonicNs, std::chrono::nanoseconds(2800ms).count())
      << "more than one instance feeds the watchdog";
  EXPECT_TRUE(std::all_of(fed.begin(), fed.end(), e2e::IsHeartbeat)) << "the standby asked the watchdog";

  const std::uint64_t beforeKill = NextSeq();
  const std::uint64_t killedAt = MonotonicNowNs();
  ASSERT_EQ(kill(program_->Pid(), SIGKILL), 0);
  ASSERT_EQ(program_->WaitExit(e2e::kDeadline), 128 + SIGKILL);
  std::vector<LoggedWrite> after;
  const auto takenUp = [&] {
    after = Writes(beforeKill);
    const auto request = std::find_if(after.begin(), after.end(),
                                      [](const LoggedWrite& w) { return e2e::HasCode(w, kSettingsRequest); });
    return std::find_if(request, after.end(), e2e::IsHeartbeat) != after.end();
  };
  ASSERT_TRUE(e2e::WaitUntil(takenUp)) << window_->Errors("window");
  const auto request = std::find_if(after.begin(), after.end(),
                                    [](const LoggedWrite& w) { return e2e::HasCode(w, kSettingsRequest); });
  ASSERT_LE(std::distance(request, after.end()), 3);
  ASSERT_TRUE(e2e::HasCode(*(request + 1), kStatisticsRequest)) << "taken up as a watchdog just found";
  ASSERT_TRUE(e2e::IsHeartbeat(*(request + 2)));
  EXPECT_LE((request + 2)->monotonicNs - killedAt, std::chrono::nanoseconds(1500ms).count())
      << "the first heartbeat of the new feeder came late";
  EXPECT_TRUE(Contains(window_->Errors("window"), ": taken over: this instance feeds it now\n"));
  EXPECT_EQ(WatchdogStatus(*window_), "watchdog: present, fed through " + node_);
}

// An instance that stands by, with every option that makes its end speak to the
// watchdog, ends by each way out: the watchdog hears the feeder's heartbeats alone.
struct EndCase {
  std::string name;
  std::function<void(const emulator::ProgramHome& home, const std::string& run, emulator::ChildProcess& standby,
                     PrivateSystemBus& bus)>
      end;
};

TEST_F(OneFeederTest, AStandbyThatEndsSendsTheWatchdogNothing) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ready()) << bus.Said();
  windowProgram_ = StartIn(*window_, "window", "kestrune", false, {"DISPLAY=" + display_->Display()});
  // The feeder's first tick, with its requests, is over.
  ASSERT_GE(WaitForWrites(watchdog_, 3).size(), 3U);
  Tick({"Message_KS_Correct", "To_use_KS_in_the_process_of_rebooting_the_PC"});
  const std::vector<EndCase> cases = {
      {"Signal", [](const emulator::ProgramHome&, const std::string&, emulator::ChildProcess& standby,
                    PrivateSystemBus&) { kill(standby.Pid(), SIGTERM); }},
      {"Quit", [](const emulator::ProgramHome& home, const std::string&, emulator::ChildProcess&, PrivateSystemBus&) {
         const auto client = home.Start("quit", "kestruned", {}, {"quit"});
         EXPECT_EQ(client->WaitExit(e2e::kDeadline), 0) << home.Errors("quit");
       }},
      {"LogindsShutdown", [](const emulator::ProgramHome& home, const std::string& run, emulator::ChildProcess&,
                             PrivateSystemBus& bus) {
         ASSERT_TRUE(home.WaitForLine(run, "logind: shutdown delayed until the watchdog is told", e2e::kDeadline))
             << home.Errors(run);
         bus.AnnounceShutdown();
       }},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t from = NextSeq();
    program_ = StartIn(*home_, c.name, "kestruned", true, {bus.Variable()});
    c.end(*home_, c.name, *program_, bus);
    EXPECT_EQ(program_->WaitExit(e2e::kDeadline), 0) << home_->Errors(c.name);
    const auto writes = Writes(from);
    EXPECT_TRUE(std::all_of(writes.begin(), writes.end(),
                            [](const LoggedWrite& w) { return e2e::IsHeartbeat(w) && !e2e::IsShutdownNotice(w); }))
        << "the standby spoke to the watchdog: " << home_->Errors(c.name);
    EXPECT_TRUE(windowProgram_->Running());
  }
}

}  // namespace
