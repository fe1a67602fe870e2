/*
 * Turns one MetricFacts value into Prometheus text. MetricsText walks the facts in a fixed order
 * and appends them to one Exposition, which grows a single string and gives it up at the end.
 * Values become text before they are appended, and label values are escaped on the way in. No
 * state outlives a call, so equal facts give equal text.
 */
#include "metrics/MetricsText.h"

#include <charconv>
#include <cmath>

namespace metrics {
namespace {

// The shortest text that reads back as the same double; the format takes Go's float
// syntax, which this is.
std::string Number(double value) {
  // NaN and the infinities are spelled by hand because to_chars would write "nan" and "inf", not
  // the format's own spelling.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The longest shortest-form double takes 24 characters, such as -2.2250738585072014e-308, so 32
  // suffice and the error code needs no look. to_chars ignores the locale, which keeps a decimal
  // comma out, and it writes no terminator, hence the string built from a range.
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, written.ptr);
}

class Exposition {
 public:
  // Must come before the samples of the same name. The help text is copied unescaped, so it may
  // hold no backslash or line feed.
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += help;
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
  }
  // labels is either empty or the whole block with its braces, as in name{host="a"} 1. No
  // timestamp is written, so a sample counts for the moment it is scraped.
  void Sample(std::string_view name, std::string_view labels, const std::string& value) {
    text_ += name;
    text_ += labels;
    text_ += ' ';
    text_ += value;
    text_ += '\n';
  }
  void Gauge(std::string_view name, std::string_view help, const std::string& value) {
    Family(name, "gauge", help);
    Sample(name, "", value);
  }
  // Counts stay integers all the way: through a double, those above 2^53 would lose their last
  // digits.
  void Counter(std::string_view name, std::string_view help, std::uint64_t value) {
    Family(name, "counter", help);
    Sample(name, "", std::to_string(value));
  }
  // Moves the text out, so it is the last call on an Exposition.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string Flag(bool on) { return on ? "1" : "0"; }

// Gives one name="value" pair; the braces and the commas between pairs are left to the caller.
std::string Label(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + EscapedLabelValue(value) + "\"";
}

}  // namespace

std::string EscapedLabelValue(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  // One pass over the input, so a backslash added here is never escaped a second time. Bytes of
  // multi-byte UTF-8 characters match none of the cases and pass through whole.
  for (const char c : value) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '"': escaped += "\\\""; break;
      case '\n': escaped += "\\n"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string MetricsText(const MetricFacts& facts) {
  Exposition out;
  out.Gauge("kestrune_watchdog_present", "Whether a watchdog is plugged in (1) or not (0).",
            Flag(facts.watchdogPresent));
  out.Gauge("kestrune_watchdog_fed", "Whether this instance feeds a watchdog its heartbeat (1) or not (0).",
            Flag(facts.watchdogFed));
  out.Counter("kestrune_heartbeats_total", "Heartbeats the watchdog took since the program started.",
              facts.heartbeats);
  // A 0 here would read as a heartbeat in 1970, so the whole family is left out instead.
  if (facts.lastHeartbeatSeconds) {
    out.Gauge("kestrune_heartbeat_last_timestamp_seconds", "When the watchdog last took a heartbeat.",
              Number(*facts.lastHeartbeatSeconds));
  }
  out.Counter("kestrune_write_errors_total", "Reports to the watchdog whose write failed.", facts.writeErrors);
  out.Counter("kestrune_stand_in_heartbeats_total",
              "Heartbeats the device writer sent while the program's own came late.", facts.standInHeartbeats);
  out.Gauge("kestrune_display_adapters", "Display adapters the last census found.",
            std::to_string(facts.displayAdapters));
  out.Gauge("kestrune_display_adapters_stored", "The stored number of display adapters a drop is measured against.",
            std::to_string(facts.displayAdaptersStored));
  out.Gauge("kestrune_reboot_countdown_seconds_left", "Seconds left of the reboot countdown; 0 when none runs.",
            std::to_string(facts.rebootCountdownSecondsLeft));
  out.Counter("kestrune_reboot_requests_total", "Reboots the program asked the system for.", facts.rebootRequests);
  out.Gauge("kestrune_reset_records", "Reset records the watchdog reported.", std::to_string(facts.resetRecords));
  if (facts.lastResetSeconds) {
    out.Gauge("kestrune_last_reset_timestamp_seconds", "When the watchdog last reset the PC, as its records tell.",
              Number(*facts.lastResetSeconds));
  }
  if (facts.ping) {
    // Built once, so that both ping metrics carry the same label and can be joined on it.
    const std::string host = "{" + Label("host", facts.ping->host) + "}";
    out.Family("kestrune_ping_up", "gauge", "Whether the last ping cycle to the host was answered (1) or not (0).");
    out.Sample("kestrune_ping_up", host, Flag(facts.ping->up));
    if (facts.ping->roundTripSeconds) {
      out.Family("kestrune_ping_round_trip_seconds", "gauge", "The average round trip of the last answered ping cycle.");
      out.Sample("kestrune_ping_round_trip_seconds", host, Number(*facts.ping->roundTripSeconds));
    }
  }
  // The facts are in the labels and the value stays 1. An unknown text gives an empty label, which
  // Prometheus treats as a missing one; a changed text starts a new series.
  out.Family("kestrune_info", "gauge", "The program's version, the watchdog's firmware and mode, and its node.");
  out.Sample("kestrune_info",
             "{" + Label("version", facts.version) + "," + Label("firmware", facts.firmware) + "," +
                 Label("mode", facts.mode) + "," + Label("node", facts.node) + "}",
             "1");
  return out.Take();
}

}  // namespace metrics
