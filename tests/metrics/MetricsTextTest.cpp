#include "metrics/MetricsText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "PrometheusText.h"

namespace {

using fakes::ParsePrometheusText;
using metrics::MetricFacts;
using metrics::MetricsText;

MetricFacts EveryFact() {
  MetricFacts facts;
  facts.watchdogPresent = true;
  facts.watchdogFed = true;
  facts.heartbeats = 7200;
  facts.standInHeartbeats = 3;
  facts.writeErrors = 2;
  facts.lastHeartbeatSeconds = 1710497100.25;
  facts.displayAdapters = 5;
  facts.displayAdaptersStored = 6;
  facts.rebootCountdownSecondsLeft = 29;
  facts.rebootRequests = 1;
  facts.resetRecords = 4;
  facts.lastResetSeconds = 1710497100;
  facts.ping = metrics::PingFacts{"ya.ru", true, 0.0155};
  facts.version = "3.5.3.0";
  facts.firmware = "3";
  facts.mode = "delicate";
  facts.node = "/dev/hidraw0";
  return facts;
}

// Every metric, in order, with its type and the value the facts give it.
TEST(MetricsTextTest, EveryFactIsAFamilyWithHelpTypeAndOneSample) {
  const auto parsed = ParsePrometheusText(MetricsText(EveryFact()));
  ASSERT_TRUE(parsed.Valid()) << parsed.error;
  const std::vector<std::tuple<const char*, const char*, double>> expected = {
      {"kestrune_watchdog_present", "gauge", 1},
      {"kestrune_watchdog_fed", "gauge", 1},
      {"kestrune_heartbeats_total", "counter", 7200},
      {"kestrune_heartbeat_last_timestamp_seconds", "gauge", 1710497100.25},
      {"kestrune_write_errors_total", "counter", 2},
      {"kestrune_stand_in_heartbeats_total", "counter", 3},
      {"kestrune_display_adapters", "gauge", 5},
      {"kestrune_display_adapters_stored", "gauge", 6},
      {"kestrune_reboot_countdown_seconds_left", "gauge", 29},
      {"kestrune_reboot_requests_total", "counter", 1},
      {"kestrune_reset_records", "gauge", 4},
      {"kestrune_last_reset_timestamp_seconds", "gauge", 1710497100},
      {"kestrune_ping_up", "gauge", 1},
      {"kestrune_ping_round_trip_seconds", "gauge", 0.0155},
      {"kestrune_info", "gauge", 1},
  };
  ASSERT_EQ(parsed.samples.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [name, type, value] = expected[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(parsed.samples[i].name, name);
    EXPECT_EQ(parsed.samples[i].value, value);
    ASSERT_TRUE(parsed.families.contains(name));
    EXPECT_EQ(parsed.families.at(name).type, type);
    EXPECT_FALSE(parsed.families.at(name).help.empty());
  }
  EXPECT_EQ(parsed.Find("kestrune_ping_up")->labels, (std::map<std::string, std::string>{{"host", "ya.ru"}}));
  EXPECT_EQ(parsed.Find("kestrune_info")->labels, (std::map<std::string, std::string>{{"version", "3.5.3.0"},
                                                                                      {"firmware", "3"},
                                                                                      {"mode", "delicate"},
                                                                                      {"node", "/dev/hidraw0"}}));
}

// What is not known is left out rather than shown as 0, which would read as a fact (a
// heartbeat at the epoch, a host that never answers).
TEST(MetricsTextTest, UnknownFactsAreLeftOut) {
  MetricFacts facts = EveryFact();
  facts.lastHeartbeatSeconds.reset();
  facts.lastResetSeconds.reset();
  facts.ping.reset();
  const auto parsed = ParsePrometheusText(MetricsText(facts));
  ASSERT_TRUE(parsed.Valid()) << parsed.error;
  for (const char* name : {"kestrune_heartbeat_last_timestamp_seconds", "kestrune_last_reset_timestamp_seconds",
                           "kestrune_ping_up", "kestrune_ping_round_trip_seconds"}) {
    EXPECT_EQ(parsed.Find(name), nullptr) << name;
    EXPECT_FALSE(parsed.families.contains(name)) << name;
  }

  facts.ping = metrics::PingFacts{"ya.ru", false, std::nullopt};
  const auto unanswered = ParsePrometheusText(MetricsText(facts));
  ASSERT_TRUE(unanswered.Valid()) << unanswered.error;
  EXPECT_EQ(unanswered.Value("kestrune_ping_up"), 0);
  EXPECT_EQ(unanswered.Find("kestrune_ping_round_trip_seconds"), nullptr);
}

TEST(MetricsTextTest, LabelValuesAreEscapedAndReadBackAsGiven) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", ""},
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines"},
      {"\\\"\n", "\\\\\\\"\\n"},
      {"ёлка.рф {x=1}, y", "ёлка.рф {x=1}, y"},
  };
  for (const auto& [value, escaped] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(metrics::EscapedLabelValue(value), escaped);
    MetricFacts facts = EveryFact();
    facts.node = value;
    facts.ping->host = value;
    const auto parsed = ParsePrometheusText(MetricsText(facts));
    ASSERT_TRUE(parsed.Valid()) << parsed.error;
    EXPECT_EQ(parsed.Find("kestrune_info")->labels.at("node"), value);
    EXPECT_EQ(parsed.Find("kestrune_ping_up")->labels.at("host"), value);
  }
}

// The reader the tests judge the file by must refuse what a scraper refuses, above
// all the part of a file a reader would see if the file were written in place.
TEST(PrometheusTextReaderTest, RefusesWhatAScraperRefuses) {
  const std::string whole = MetricsText(EveryFact());
  ASSERT_TRUE(ParsePrometheusText(whole).Valid());
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"cut in a line", whole.substr(0, whole.size() / 2)},
      {"cut before the last line feed", whole.substr(0, whole.size() - 1)},
      {"a bad value", "a 1x\n"},
      {"no value", "a\n"},
      {"a bad name", "1a 1\n"},
      {"an unknown escape", "a{l=\"\\t\"} 1\n"},
      {"an open label", "a{l=\"x} 1\n"},
      {"a label twice", "a{l=\"x\",l=\"y\"} 1\n"},
      {"a series twice", "a 1\na 2\n"},
      {"a second TYPE", "# TYPE a gauge\n# TYPE a gauge\na 1\n"},
      {"an unknown type", "# TYPE a meter\na 1\n"},
      {"a TYPE after its sample", "a 1\n# TYPE a gauge\n"},
      {"a family split", "a 1\nb 1\na{l=\"x\"} 2\n"},
      {"a negative counter", "# TYPE a_total counter\na_total -1\n"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(ParsePrometheusText(text).Valid()) << name;
  }
  EXPECT_TRUE(ParsePrometheusText("# a comment\na{l=\"x\"} NaN\na{l=\"y\"} +Inf 1700000000000\n").Valid());
}

}  // namespace
