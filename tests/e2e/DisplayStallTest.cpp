// The GUI front while its X server is stopped (SIGSTOP, as a hung display driver holds
// it) and the window has to change: the GUI thread waits in the toolkit for the server,
// and with it the program's loop. The watchdog's writer stands in for the loop's
// heartbeat for at most its bound, so that a program that stays stuck still lets the
// watchdog reset the PC. Long: these stop the server for 30 s and for over a minute.
// Need root, /dev/fuse and Xvfb.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HeartbeatPeriods.h"
#include "GuiOnStoppableDisplay.h"

namespace {

using namespace std::chrono_literals;

constexpr char kLoopIsBack[] = "the program's heartbeat is back: the writer stops standing in for it";
constexpr char kStandInEnds[] =
    "the writer stops standing in for the heartbeat: the program has sent none for too long";
// How long the writer stands in at most, after the program's last heartbeat.
constexpr auto kStandInBound = 60s;

// The emulator's clock for its log.
std::chrono::milliseconds MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) +
         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(now.tv_nsec));
}

std::chrono::milliseconds TimeOf(const emulator::LoggedWrite& write) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(write.monotonicNs));
}

std::vector<emulator::LoggedWrite> HeartbeatsAmong(const std::vector<emulator::LoggedWrite>& writes) {
  std::vector<emulator::LoggedWrite> heartbeats;
  std::copy_if(writes.begin(), writes.end(), std::back_inserter(heartbeats), e2e::IsHeartbeat);
  return heartbeats;
}

class DisplayStallTest : public e2e::GuiOnStoppableDisplay<> {
 protected:
  void SetUp() override {
    GuiOnStoppableDisplay::SetUp();
    if (IsSkipped()) return;
    watchdog_ = Ctl().Plug({}).node;
    ASSERT_NO_FATAL_FAILURE(StartFeeding(watchdog_));
  }

  // Stops the X server, then makes the window change: the watchdog reports its settings
  // with a new firmware version twice a second, and the main window's caption of the
  // device's panel says each.
  std::vector<emulator::LoggedWrite> FrozenWhileTheWindowChanges(std::chrono::seconds span, std::uint64_t from) {
    display_->Freeze();
    const auto end = std::chrono::steady_clock::now() + span;
    for (std::uint8_t version = 1; std::chrono::steady_clock::now() < end; ++version) {
      std::vector<std::uint8_t> settings(64, 0);
      settings[1] = 90;
      settings[2] = 95;
      settings[3] = 90;
      settings[6] = version;
      Ctl().Inject(watchdog_, settings);
      std::this_thread::sleep_for(500ms);
    }
    return e2e::WritesTo(Ctl().Log(from), watchdog_);
  }

  std::string watchdog_;
};

// The writer stands in only once the loop's heartbeat is late, and says when the loop's
// is back: its lines show that the GUI thread waited for the stopped server throughout.
TEST_F(DisplayStallTest, TheWriterFeedsTheWatchdogWhileTheXServerIsStopped) {
  const std::uint64_t from = NextSeq();
  const auto writes = FrozenWhileTheWindowChanges(30s, from);
  ASSERT_TRUE(program_->Running()) << Errors();
  EXPECT_NE(Errors().find(e2e::kStandInStarts), std::string::npos) << "the GUI thread did not wait: " << Errors();
  EXPECT_EQ(Errors().find(kLoopIsBack), std::string::npos) << "the GUI thread waited less than the stop: " << Errors();
  const e2e::HeartbeatPeriods periods = e2e::PeriodsOf(writes);
  EXPECT_GE(periods.heartbeats, 50u) << Errors();
  EXPECT_LE(periods.longest, e2e::kLongestFairPeriod) << Errors();

  display_->Thaw();
  EXPECT_TRUE(e2e::WaitUntil([this] { return Errors().find(kLoopIsBack) != std::string::npos; })) << Errors();
  EXPECT_EQ(program_->Terminate(), 0) << Errors();
}

// Stuck for longer than the writer's bound: the watchdog goes unfed from then on, as
// it must for a program that is truly hung; once the server runs again, so does the
// program, and its own heartbeat is back.
TEST_F(DisplayStallTest, PastTheWritersBoundTheHeartbeatStopsAndComesBackWithTheXServer) {
  const std::uint64_t from = NextSeq();
  const auto frozen = MonotonicNow();
  const auto heartbeats = HeartbeatsAmong(FrozenWhileTheWindowChanges(kStandInBound + 15s, from));
  const auto thawed = MonotonicNow();
  display_->Thaw();
  ASSERT_TRUE(program_->Running()) << Errors();
  ASSERT_FALSE(heartbeats.empty()) << Errors();
  EXPECT_LE(e2e::PeriodsOf(heartbeats).longest, e2e::kLongestFairPeriod) << Errors();
  // Fed on for the bound, counted from a heartbeat of the program's own before the
  // stop, then not at all.
  EXPECT_GE(TimeOf(heartbeats.back()) - frozen, kStandInBound - 5s) << Errors();
  EXPECT_LE(TimeOf(heartbeats.back()) - frozen, kStandInBound + 1s) << Errors();
  EXPECT_GE(thawed - TimeOf(heartbeats.back()), 10s) << Errors();
  EXPECT_NE(Errors().find(kStandInEnds), std::string::npos) << Errors();

  const std::uint64_t afterThaw = NextSeq();
  std::vector<emulator::LoggedWrite> resumed;
  ASSERT_TRUE(e2e::WaitUntil([&] {
    resumed = HeartbeatsAmong(e2e::WritesTo(Ctl().Log(afterThaw), watchdog_));
    return resumed.size() >= 4;
  })) << Errors();
  EXPECT_LE(e2e::PeriodsOf(resumed).longest, e2e::kLongestFairPeriod) << Errors();
  EXPECT_EQ(program_->Terminate(), 0) << Errors();
}

}  // namespace
