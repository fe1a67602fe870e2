// A watchdog that stops taking its reports, and one whose writes fail: the program's
// loop goes on, the session still ends at once, and the log says what became of the
// last command. Both executables, against the emulator. Needs root and /dev/fuse.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "WithEmulator.h"

namespace {

using emulator::LoggedWrite;
using std::chrono::milliseconds;

constexpr char kCorrectShutdown[] = "Message_KS_Correct";
constexpr char kWatchdogInReboot[] = "To_use_KS_in_the_process_of_rebooting_the_PC";
// The loop's period and what a loaded machine may add to it.
constexpr auto kLongestHeartbeatPeriod = milliseconds(760);
constexpr auto kSessionEndBound = std::chrono::seconds(3);

std::vector<LoggedWrite> Heartbeats(const std::vector<LoggedWrite>& writes) {
  std::vector<LoggedWrite> heartbeats;
  std::copy_if(writes.begin(), writes.end(), std::back_inserter(heartbeats),
               [](const LoggedWrite& write) { return e2e::IsHeartbeat(write) && !e2e::IsShutdownNotice(write); });
  return heartbeats;
}

milliseconds LongestGap(const std::vector<LoggedWrite>& writes) {
  milliseconds longest{0};
  for (std::size_t i = 1; i < writes.size(); ++i) {
    longest = std::max(longest, milliseconds((writes[i].monotonicNs - writes[i - 1].monotonicNs) / 1'000'000));
  }
  return longest;
}

class StalledDeviceTest : public e2e::WithEmulator<::testing::TestWithParam<const char*>> {
 protected:
  // Starts the program with one watchdog, the one it feeds, and waits for its heartbeats.
  void Start() {
    from_ = NextSeq();
    fed_ = Ctl().Plug({}).node;
    program_ = home_->Start("run", GetParam());
    ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << Errors();
    ASSERT_TRUE(e2e::WaitUntil([this] { return Heartbeats(WritesTo(fed_)).size() >= 2; })) << Errors();
  }
  std::vector<LoggedWrite> WritesTo(const std::string& node, std::uint64_t from = 0) {
    return e2e::WritesTo(Ctl().Log(std::max(from, from_)), node);
  }
  std::string Errors() const { return home_->Errors("run"); }
  std::string Found(const std::string& node) const {
    return "watchdog found: " + (emulator_->DevRoot() / node).string() + " (HID KESTRUNE)";
  }
  bool LogSays(const std::string& line) const { return home_->WaitForLine("run", line, e2e::kDeadline); }

  // SIGTERM ends the program at once, with code 0.
  void EndsOnSigterm() {
    const auto sent = std::chrono::steady_clock::now();
    kill(program_->Pid(), SIGTERM);
    EXPECT_EQ(program_->WaitExit(e2e::kDeadline), 0) << Errors();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, kSessionEndBound) << Errors();
  }

  std::string fed_;
  std::uint64_t from_ = 0;
};

// The watchdog the program feeds stops taking reports for an hour: the loop goes on
// (a new watchdog is found at once), and when the stalled one is pulled out the other
// takes over with heartbeats at their period. The writer of the stalled one is still
// waiting in its write when the session ends, and the program ends all the same.
TEST_P(StalledDeviceTest, AWatchdogThatTakesNoReportsHoldsUpNothingElse) {
  Start();
  const std::string second = Ctl().Plug({}).node;
  ASSERT_TRUE(LogSays(Found(second))) << Errors();
  Ctl().Call({"writes", fed_, "stall", "3600"});

  const std::string third = Ctl().Plug({}).node;
  EXPECT_TRUE(LogSays(Found(third))) << Errors();
  Ctl().Unplug(third);
  Ctl().Unplug(fed_);
  const std::uint64_t from = NextSeq();
  std::vector<LoggedWrite> heartbeats;
  ASSERT_TRUE(e2e::WaitUntil([&] {
    heartbeats = Heartbeats(WritesTo(second, from));
    return heartbeats.size() >= 8;
  })) << Errors();
  EXPECT_LE(LongestGap(heartbeats), kLongestHeartbeatPeriod) << Errors();

  Ctl().Call({"writes", second, "stall", "3600"});
  ASSERT_TRUE(e2e::WaitUntil([&] { return Ctl().Files(second).stalledWrites == 1; }));
  EndsOnSigterm();
}

struct LastCommandCase {
  std::string name;
  std::vector<std::string> writes;  // the emulator's writes request after the node
  std::string logged;
  bool writeHeldAtTheEnd = false;   // the session ends while the device holds a heartbeat
};

class ShutdownNoticeOutcomeTest : public StalledDeviceTest {};

// The log tells whether the shutdown notice reached the watchdog, and why not.
TEST_P(ShutdownNoticeOutcomeTest, TheLogSaysWhetherTheNoticeWasSent) {
  const std::vector<LastCommandCase> cases = {
      {"Taken", {"work"}, "shutdown notice sent to the watchdog: the session ends"},
      {"WritesFail",
       {"fail"},
       "shutdown notice not sent to the watchdog: the session ends (the write failed: Input/output error)"},
      {"WritesStall",
       {"stall", "3600"},
       "shutdown notice not sent to the watchdog: the session ends (the device did not take it in time)"},
      // The notice waits behind a heartbeat the device holds for 20 s: the end waits for
      // it only so long, and then ends whatever the writer is doing.
      {"BehindAWriteHeldFor20Seconds",
       {"stall", "20"},
       "shutdown notice not sent to the watchdog: the session ends (the device did not take it in time)",
       true},
  };
  Tick({kCorrectShutdown, kWatchdogInReboot});
  for (const LastCommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    std::vector<std::string> request = {"writes", fed_};
    request.insert(request.end(), c.writes.begin(), c.writes.end());
    Ctl().Call(request);
    if (c.writeHeldAtTheEnd) {
      ASSERT_TRUE(e2e::WaitUntil([&] { return Ctl().Files(fed_).stalledWrites == 1; }));
    }
    EndsOnSigterm();
    EXPECT_NE(Errors().find(c.logged), std::string::npos) << Errors();
    const auto writes = WritesTo(fed_);
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(), e2e::IsShutdownNotice), c.name == "Taken" ? 1 : 0);
    program_.reset();
    Ctl().Unplug(fed_);
  }
}

INSTANTIATE_TEST_SUITE_P(Executables, StalledDeviceTest, ::testing::Values("kestruned", "kestrune"),
                         [](const auto& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Executables, ShutdownNoticeOutcomeTest, ::testing::Values("kestruned", "kestrune"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
