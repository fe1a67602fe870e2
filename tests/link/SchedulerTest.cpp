/*
 * Runs RunLinkTick one call at a time against a fake watchdog and clock, and checks what it sends.
 * A test raises flags in Tick, calls Run, then looks at the reports in plugged->writes, the values
 * passed to the interval callback, and the flags the tick has cleared. State stays in Tick between
 * runs, so a second Run shows what the first left behind. The last test also calls heartbeatNow,
 * which a tick leaves on the device.
 */
#include <gtest/gtest.h>

#include <vector>

#include "FakeClock.h"
#include "FakeHid.h"
#include "WatchdogCodes.h"
#include "link/Scheduler.h"

namespace {

using fakes::Bytes;
using namespace watchdog;
namespace codes = watchdog_codes;

struct Tick {
  SharedFlags flags;
  ReportBuffers buffers;
  fakes::FakeClock clock;
  std::shared_ptr<fakes::PluggedDevice> plugged =
      std::make_shared<fakes::PluggedDevice>(kWatchdogProduct, 65);
  // Must stay declared after plugged: members are initialised in declaration order, and this one
  // is built from it.
  fakes::FakeHidDevice device{plugged};
  // Grows with each callback and is not cleared between runs, so its size counts the calls of all
  // ticks so far.
  std::vector<int> intervals;

  void Run() {
    RunLinkTick(flags, buffers, &device, clock, [&](int ms) { intervals.push_back(ms); });
  }
  // Bytes 1 to 3 of every report written since the last call.
  std::vector<Bytes> Codes() {
    std::vector<Bytes> codes;
    for (const auto& w : plugged->writes) codes.push_back(Bytes(w.begin() + 1, w.begin() + 4));
    // Emptying the list makes the next call return only newer reports. A test that needs whole
    // reports has to read plugged->writes before calling Codes.
    plugged->writes.clear();
    return codes;
  }
};

const Bytes kSettings = codes::kSettingsRequest;
const Bytes kStatistics = codes::kStatisticsRequest;
const Bytes kHeartbeat = codes::kHeartbeat;
const Bytes kHeartbeatHeld = codes::kHeldHeartbeat;

TEST(LinkTickTest, RequestsGoOutBeforeTheHeartbeatAndBringTheIntervalBack) {
  Tick tick;
  tick.flags = {.DevicePresent = 1, .SettingsRequestPending = 1, .StatisticsRequestPending = 1};
  tick.Run();
  EXPECT_EQ(tick.Codes(), (std::vector<Bytes>{kSettings, kStatistics, kHeartbeat}));
  // One callback per request sent and none for the heartbeat: two requests give two entries.
  EXPECT_EQ(tick.intervals, (std::vector<int>{kHeartbeatIntervalMs, kHeartbeatIntervalMs}));
  EXPECT_EQ(tick.flags.SettingsRequestPending, 0);
  EXPECT_EQ(tick.flags.StatisticsRequestPending, 0);

  // The first tick cleared both request flags, so a second one has only the heartbeat to send.
  tick.Run();
  EXPECT_EQ(tick.Codes(), (std::vector<Bytes>{kHeartbeat}));
}

TEST(LinkTickTest, NothingIsWrittenWithoutAWatchdogAndRequestsWait) {
  Tick tick;
  tick.flags = {.DevicePresent = 0, .SettingsRequestPending = 1, .StatisticsRequestPending = 1, .HoldFlag = 1};
  tick.Run();
  EXPECT_TRUE(tick.Codes().empty());
  EXPECT_TRUE(tick.intervals.empty());
  // The flags stay raised while no watchdog is present, so the requests are not lost.
  EXPECT_EQ(tick.flags.SettingsRequestPending, 1);
  EXPECT_EQ(tick.flags.StatisticsRequestPending, 1);
}

TEST(LinkTickTest, HoldMarkerFollowsTheFlagFromTickToTick) {
  Tick tick;
  tick.flags.DevicePresent = 1;
  tick.flags.HoldFlag = 1;
  tick.Run();
  tick.flags.HoldFlag = 0;
  tick.Run();
  // Read directly because the marker is byte 4, just past the bytes that Codes keeps.
  const auto& writes = tick.plugged->writes;
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(Bytes(writes[0].begin(), writes[0].begin() + 5), codes::Frame(codes::kHeldHeartbeat, {codes::kHoldMarker}));
  EXPECT_EQ(Bytes(writes[1].begin(), writes[1].begin() + 5), codes::Frame(codes::kHeartbeat, {0}));
}

TEST(LinkTickTest, HeartbeatCarriesOneClockReading) {
  Tick tick;
  tick.flags.DevicePresent = 1;
  // The year is sent as its offset from 2000, so 2255 gives 255, the largest value a byte holds.
  tick.clock.now = {2255, 12, 31, 23, 59, 58};
  tick.Run();
  // Fields taken from two readings could mix two moments, such as the old date with the new day's
  // hour.
  EXPECT_EQ(tick.clock.reads, 1);
  const auto& w = tick.plugged->writes.back();
  EXPECT_EQ(Bytes(w.begin() + 5, w.begin() + 10), (Bytes{255, 12, 31, 23, 59}));
}

TEST(LinkTickTest, OnlyTheRaisedRequestGoesOut) {
  Tick tick;
  tick.flags = {.DevicePresent = 1, .StatisticsRequestPending = 1};
  tick.Run();
  EXPECT_EQ(tick.Codes(), (std::vector<Bytes>{kStatistics, kHeartbeat}));
  // The statistics flag was cleared by the first tick, so raising settings now must not send
  // statistics again.
  tick.flags.SettingsRequestPending = 1;
  tick.Run();
  EXPECT_EQ(tick.Codes(), (std::vector<Bytes>{kSettings, kHeartbeat}));
}

// What the device's writer would send in place of a late heartbeat is the heartbeat
// just written, byte for byte, with the clock read again: the marker too.
TEST(LinkTickTest, TheStandInHeartbeatIsTheLoopsWithTheClockReadAgain) {
  for (const std::uint8_t hold : {0, 1}) {
    SCOPED_TRACE(int{hold});
    Tick tick;
    tick.flags = {.DevicePresent = 1, .HoldFlag = hold};
    tick.clock.now = {2024, 3, 15, 10, 5, 0};
    tick.Run();
    ASSERT_EQ(tick.plugged->writes.size(), 1u);
    ASSERT_TRUE(tick.device.heartbeatNow);
    // A copy, since the time bytes are overwritten below while the code, marker and remaining
    // bytes must stay as written.
    Bytes expected = tick.plugged->writes.back();
    // The clock moves without a new tick, so only a fresh reading can give bytes 5 to 9 as 25, 12,
    // 31, 23, 59.
    tick.clock.now = {2025, 12, 31, 23, 59, 0};
    expected[5] = 25;
    expected[6] = 12;
    expected[7] = 31;
    expected[8] = 23;
    expected[9] = 59;
    EXPECT_EQ(tick.device.heartbeatNow(), expected);
    // In the held case this drops the marker, so a function still tied to the earlier heartbeat
    // would no longer match.
    tick.flags.HoldFlag = 0;
    tick.Run();
    EXPECT_EQ(tick.device.heartbeatNow(), tick.plugged->writes.back()) << "the latest heartbeat counts";
  }
}

}  // namespace
