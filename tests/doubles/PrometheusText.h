#pragma once

// A strict reader of Prometheus's text exposition format (version 0.0.4), as a scraper
// takes it: what the tests hold the metrics file to, whole or not at all.

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fakes {

struct PrometheusSample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

struct PrometheusFamily {
  std::string help;
  std::string type;
};

struct PrometheusText {
  std::vector<PrometheusSample> samples;
  std::map<std::string, PrometheusFamily> families;
  // Why the text is not valid, with the line; empty when it is.
  std::string error;

  bool Valid() const { return error.empty(); }
  // The value of the series of that name without labels, or the only one of that name.
  std::optional<double> Value(std::string_view name) const {
    std::optional<double> found;
    for (const PrometheusSample& sample : samples) {
      if (sample.name != name) continue;
      if (found) return std::nullopt;
      found = sample.value;
    }
    return found;
  }
  const PrometheusSample* Find(std::string_view name) const {
    for (const PrometheusSample& sample : samples) {
      if (sample.name == name) return &sample;
    }
    return nullptr;
  }
};

namespace prometheus_detail {

inline bool IsMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool allowed = std::isalpha(c) || c == '_' || c == ':' || (i > 0 && std::isdigit(c));
    if (!allowed) return false;
  }
  return true;
}

inline bool IsLabelName(std::string_view name) {
  return IsMetricName(name) && name.find(':') == std::string_view::npos;
}

// Go's ParseFloat as the format takes it: a decimal or exponent number, NaN, +Inf, -Inf.
inline std::optional<double> ParseValue(std::string_view text) {
  if (text == "NaN") return std::nan("");
  if (text == "+Inf" || text == "Inf") return HUGE_VAL;
  if (text == "-Inf") return -HUGE_VAL;
  if (text.empty()) return std::nullopt;
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Reads `name="value",...}` after the opening brace; false on any fault.
inline bool ParseLabels(std::string_view& rest, std::map<std::string, std::string>& labels) {
  for (bool first = true;; first = false) {
    if (!rest.empty() && rest.front() == '}') {
      rest.remove_prefix(1);
      return true;
    }
    if (!first) {
      if (rest.empty() || rest.front() != ',') return false;
      rest.remove_prefix(1);
    }
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string name(rest.substr(0, equals));
    if (!IsLabelName(name) || labels.contains(name)) return false;
    rest.remove_prefix(equals + 1);
    if (rest.empty() || rest.front() != '"') return false;
    rest.remove_prefix(1);
    std::string value;
    for (;;) {
      if (rest.empty()) return false;
      const char c = rest.front();
      rest.remove_prefix(1);
      if (c == '"') break;
      if (c == '\n') return false;
      if (c != '\\') {
        value += c;
        continue;
      }
      if (rest.empty()) return false;
      const char escaped = rest.front();
      rest.remove_prefix(1);
      if (escaped == '\\') value += '\\';
      else if (escaped == '"') value += '"';
      else if (escaped == 'n') value += '\n';
      else return false;
    }
    labels.emplace(name, std::move(value));
  }
}

}  // namespace prometheus_detail

inline PrometheusText ParsePrometheusText(std::string_view text) {
  using namespace prometheus_detail;
  PrometheusText parsed;
  static const std::set<std::string> kTypes = {"counter", "gauge", "histogram", "summary", "untyped"};
  if (text.empty()) {
    parsed.error = "empty";
    return parsed;
  }
  if (text.back() != '\n') {
    parsed.error = "the last line has no line feed (a part of a file?)";
    return parsed;
  }
  std::set<std::string> seriesSeen;
  std::set<std::string> namesSeen;
  std::set<std::string> familiesEnded;
  std::string currentFamily;
  const auto fail = [&parsed](std::string why, std::string_view line) {
    parsed.error = why + ": \"" + std::string(line) + "\"";
    return parsed;
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.empty()) continue;
    if (line.front() == '#') {
      std::string_view rest = line.substr(1);
      if (!rest.starts_with(" HELP ") && !rest.starts_with(" TYPE ")) continue;  // a plain comment
      const bool help = rest.starts_with(" HELP ");
      rest.remove_prefix(6);
      const std::size_t space = rest.find(' ');
      const std::string name(rest.substr(0, space));
      const std::string_view what = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
      if (!IsMetricName(name)) return fail("a bad metric name", line);
      if (familiesEnded.contains(name) || (currentFamily != name && namesSeen.contains(name))) {
        return fail("a family's lines are not together", line);
      }
      PrometheusFamily& family = parsed.families[name];
      if (help) {
        if (!family.help.empty()) return fail("a second HELP", line);
        if (what.empty()) return fail("an empty HELP", line);
        family.help = what;
      } else {
        if (!family.type.empty()) return fail("a second TYPE", line);
        if (!kTypes.contains(std::string(what))) return fail("an unknown type", line);
        if (namesSeen.contains(name)) return fail("a TYPE after the family's samples", line);
        family.type = what;
      }
      if (currentFamily != name) {
        if (!currentFamily.empty()) familiesEnded.insert(currentFamily);
        currentFamily = name;
      }
      continue;
    }
    PrometheusSample sample;
    std::string_view rest = line;
    std::size_t nameEnd = 0;
    while (nameEnd < rest.size() && rest[nameEnd] != '{' && rest[nameEnd] != ' ') ++nameEnd;
    sample.name = rest.substr(0, nameEnd);
    if (!IsMetricName(sample.name)) return fail("a bad metric name", line);
    rest.remove_prefix(nameEnd);
    if (!rest.empty() && rest.front() == '{') {
      rest.remove_prefix(1);
      if (!ParseLabels(rest, sample.labels)) return fail("bad labels", line);
    }
    if (rest.empty() || rest.front() != ' ') return fail("no value", line);
    rest.remove_prefix(1);
    const std::size_t space = rest.find(' ');
    const auto value = ParseValue(rest.substr(0, space));
    if (!value) return fail("a bad value", line);
    if (space != std::string_view::npos) {
      std::int64_t timestamp = 0;
      const std::string_view stamp = rest.substr(space + 1);
      const auto [stampEnd, error] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), timestamp);
      if (error != std::errc{} || stampEnd != stamp.data() + stamp.size()) return fail("a bad timestamp", line);
    }
    sample.value = *value;
    if (familiesEnded.contains(sample.name)) return fail("a family's lines are not together", line);
    if (currentFamily != sample.name) {
      if (!currentFamily.empty()) familiesEnded.insert(currentFamily);
      currentFamily = sample.name;
    }
    std::string series = sample.name;
    for (const auto& [name, labelValue] : sample.labels) series += "\x1f" + name + "=" + labelValue;
    if (!seriesSeen.insert(series).second) return fail("a series twice", line);
    namesSeen.insert(sample.name);
    const auto family = parsed.families.find(sample.name);
    if (family != parsed.families.end() && family->second.type == "counter" && sample.value < 0) {
      return fail("a negative counter", line);
    }
    parsed.samples.push_back(std::move(sample));
  }
  return parsed;
}

}  // namespace fakes
