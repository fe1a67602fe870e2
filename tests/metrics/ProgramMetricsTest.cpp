#include "metrics/ProgramMetrics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "FakeProgram.h"
#include "PrometheusText.h"
#include "WatchdogCodes.h"
#include "WithWatchdog.h"

namespace {

using namespace std::chrono_literals;
using watchdog_codes::Frame;
using watchdog_codes::kResetRecordReport;
using watchdog_codes::kSettingsReport;

// Reset records name a local time: the tests read them in UTC.
class InUtc : public ::testing::Test {
 protected:
  InUtc() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

using GatherFactsTest = InUtc;

TEST_F(GatherFactsTest, AWatchdogFedWithItsSettingsAndRecords) {
  fakes::WithWatchdog program;
  // Firmware 3 in the delicate mode.
  program.Report(Frame(kSettingsReport, {0, 0, 3, 0}));
  // The newest record comes second; a record with no such month tells no moment.
  program.Report(Frame(kResetRecordReport, {0, 23, 12, 31, 23, 59}));
  program.Report(Frame(kResetRecordReport, {0, 24, 3, 15, 10, 5}));
  program.Report(Frame(kResetRecordReport, {0, 25, 13, 1, 0, 0}));
  program.main.AdapterCount = 5;
  program.main.SavedAdapterCount = 6;
  platform::WriteTally writes;
  writes.heartbeats = 10;
  writes.standInHeartbeats = 2;
  writes.writeErrors = 1;
  writes.lastHeartbeatUnixMs = 1710497100250;

  metrics::FactsGatherer gatherer(program.forms, writes);
  const metrics::MetricFacts facts = gatherer.Gather(3);
  EXPECT_TRUE(facts.watchdogPresent);
  EXPECT_TRUE(facts.watchdogFed);
  EXPECT_EQ(facts.heartbeats, 10u);
  EXPECT_EQ(facts.standInHeartbeats, 2u);
  EXPECT_EQ(facts.writeErrors, 1u);
  EXPECT_EQ(facts.lastHeartbeatSeconds, 1710497100.25);
  EXPECT_EQ(facts.displayAdapters, 5);
  EXPECT_EQ(facts.displayAdaptersStored, 6);
  EXPECT_EQ(facts.rebootCountdownSecondsLeft, 0);
  EXPECT_EQ(facts.rebootRequests, 3u);
  EXPECT_EQ(facts.resetRecords, 3);
  EXPECT_EQ(facts.lastResetSeconds, 1710497100.0);  // 2024-03-15 10:05 UTC
  EXPECT_EQ(facts.firmware, "3");
  EXPECT_EQ(facts.mode, "delicate");
  EXPECT_EQ(facts.node, program.main.CurrentDevice->Node());
  EXPECT_FALSE(facts.version.empty());
  EXPECT_FALSE(facts.ping);

  // A newer record, then the list emptied: each seen at the next gathering.
  program.Report(Frame(kResetRecordReport, {0, 24, 3, 15, 10, 6}));
  EXPECT_EQ(gatherer.Gather(3).lastResetSeconds, 1710497160.0);
  program.main.TimeListBox.Clear();
  EXPECT_FALSE(gatherer.Gather(3).lastResetSeconds);
  EXPECT_EQ(gatherer.Gather(3).resetRecords, 0);
}

TEST_F(GatherFactsTest, NoWatchdogNothingFedAndNoCensusCountsNoAdapters) {
  fakes::FakeProgram program;
  program.loop.RunPosted();
  // A census that found no display class at all counts one node less than none.
  program.main.AdapterCount = -1;
  const platform::WriteTally writes;
  const metrics::MetricFacts facts = metrics::FactsGatherer(program.forms, writes).Gather(0);
  EXPECT_FALSE(facts.watchdogPresent);
  EXPECT_FALSE(facts.watchdogFed);
  EXPECT_FALSE(facts.lastHeartbeatSeconds);
  EXPECT_FALSE(facts.lastResetSeconds);
  EXPECT_EQ(facts.displayAdapters, 0);
  EXPECT_EQ(facts.resetRecords, 0);
  EXPECT_EQ(facts.firmware, "");
  EXPECT_EQ(facts.mode, "");
  EXPECT_EQ(facts.node, "");
}

// The ping facts are the chosen host's: none before its first cycle ends, nor once
// another host is chosen.
TEST_F(GatherFactsTest, PingFactsFollowTheChosenHostsLastCycle) {
  fakes::FakeProgram program;
  program.loop.RunPosted();
  TMainForm& main = program.main;
  const platform::WriteTally writes;
  metrics::FactsGatherer gatherer(program.forms, writes);
  const auto ping = [&] { return gatherer.Gather(0).ping; };
  main.ComboBox1.UserSelect(2);
  EXPECT_FALSE(ping());
  program.loop.Advance(3000ms);
  ASSERT_TRUE(program.icmp.Complete(platform::EchoStatus::Reply, 15));
  ASSERT_TRUE(program.icmp.Complete(platform::EchoStatus::Reply, 16));
  ASSERT_TRUE(ping());
  EXPECT_EQ(ping()->host, main.ComboBox1.Items()[2]);
  EXPECT_TRUE(ping()->up);
  EXPECT_EQ(ping()->roundTripSeconds, 0.0155);

  program.loop.Advance(3000ms);
  ASSERT_TRUE(program.icmp.Complete(platform::EchoStatus::Reply, 15));
  ASSERT_TRUE(program.icmp.Complete(platform::EchoStatus::TimedOut, 999));
  ASSERT_TRUE(ping());
  EXPECT_FALSE(ping()->up);
  EXPECT_FALSE(ping()->roundTripSeconds);

  main.ComboBox1.UserSelect(3);
  EXPECT_FALSE(ping());
  main.ComboBox1.UserSelect(0);
  EXPECT_FALSE(ping());
}

// A changed fact is handed on at the next tick; the growing counts alone, and the
// same facts, only every kRefreshTicks, so that the file's age tells the program lives.
TEST(MetricsPublisherTest, HandsOnAChangeAtOnceAndTheGrowingCountsAsARefresh) {
  using metrics::MetricsPublisher;
  fakes::FakeEventLoop loop;
  metrics::MetricFacts facts;
  std::vector<metrics::MetricFacts> published;
  MetricsPublisher publisher(loop, [&facts] { return facts; }, [&published](std::string text) {
    const auto parsed = fakes::ParsePrometheusText(text);
    ASSERT_TRUE(parsed.Valid()) << parsed.error;
    metrics::MetricFacts seen;
    seen.watchdogPresent = parsed.Value("kestrune_watchdog_present") == 1;
    seen.heartbeats = static_cast<std::uint64_t>(parsed.Value("kestrune_heartbeats_total").value_or(0));
    published.push_back(seen);
  });
  EXPECT_EQ(loop.RepeatingPrecisions(), std::vector{platform::TimerPrecision::kCoarse});
  publisher.PublishNow();
  ASSERT_EQ(published.size(), 1u);

  facts.watchdogPresent = true;
  loop.Advance(MetricsPublisher::kTickInterval);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_TRUE(published.back().watchdogPresent);

  // Two heartbeats a tick, a write now and then: nothing until the refresh, which then
  // carries the counts as they stand.
  for (int tick = 1; tick < MetricsPublisher::kRefreshTicks; ++tick) {
    facts.heartbeats += 2;
    facts.writeErrors += 1;
    facts.lastHeartbeatSeconds = 1710497100.0 + tick;
    loop.Advance(MetricsPublisher::kTickInterval);
  }
  EXPECT_EQ(published.size(), 2u);
  facts.heartbeats += 2;
  loop.Advance(MetricsPublisher::kTickInterval);
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(published.back().heartbeats, 2u * MetricsPublisher::kRefreshTicks);

  // Nothing moves at all: the same text again at the same pace.
  loop.Advance(MetricsPublisher::kTickInterval * (MetricsPublisher::kRefreshTicks - 1));
  EXPECT_EQ(published.size(), 3u);
  loop.Advance(MetricsPublisher::kTickInterval);
  EXPECT_EQ(published.size(), 4u);
  static_assert(MetricsPublisher::kTickInterval * MetricsPublisher::kRefreshTicks <= 15s);
}

}  // namespace
