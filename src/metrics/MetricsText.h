#pragma once

// The program's facts in Prometheus's text exposition format, for a fleet's monitoring
// (node_exporter's textfile collector reads such files). Plain data in, text out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace metrics {

struct PingFacts {
  std::string host;
  bool up = false;
  // The average round trip of the last answered cycle; none while unanswered.
  std::optional<double> roundTripSeconds;
  bool operator==(const PingFacts&) const = default;
};

struct MetricFacts {
  bool watchdogPresent = false;
  bool watchdogFed = false;
  std::uint64_t heartbeats = 0;
  std::uint64_t standInHeartbeats = 0;
  std::uint64_t writeErrors = 0;
  // Seconds since the Unix epoch; none before the first heartbeat.
  std::optional<double> lastHeartbeatSeconds;
  std::int64_t displayAdapters = 0;
  std::int64_t displayAdaptersStored = 0;
  std::int64_t rebootCountdownSecondsLeft = 0;
  std::uint64_t rebootRequests = 0;
  std::int64_t resetRecords = 0;
  // The newest reset record's moment, when a record tells it.
  std::optional<double> lastResetSeconds;
  // Only while a host is chosen for the ping monitor and a cycle has ended for it.
  std::optional<PingFacts> ping;
  std::string version;
  std::string firmware;
  std::string mode;
  std::string node;
  bool operator==(const MetricFacts&) const = default;
};

// Every metric with its # HELP and # TYPE lines, in a fixed order; a metric whose
// fact is unknown is left out, not given a made-up value.
std::string MetricsText(const MetricFacts& facts);

// A label value as the format quotes it: backslash, double quote and line feed escaped.
std::string EscapedLabelValue(std::string_view value);

}  // namespace metrics
