/*
 * Plays the watchdog's side of the conversation on a state held in memory. Receive matches the
 * three code bytes of an output report, changes the state or builds answers through Report, and
 * hands them back for the caller to deliver. ApplySetting and DescribeState are the text side of
 * the same state, for setting and printing it. Nothing here locks, so the caller must keep threads
 * apart.
 */
#include "Firmware.h"

#include <charconv>
#include <sstream>

#include "WatchdogCodes.h"

namespace emulator {
namespace {

using namespace watchdog_codes;

// The whole text must be one number: "12x" stops before the end, an empty text and "-1" fail to
// parse, and "256" parses but is refused by the range check.
std::optional<unsigned> ParseByte(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > 255) return std::nullopt;
  return value;
}

// "24.3.15.10.5,25.1.2.3.4"; empty for no records.
std::optional<std::vector<ResetRecord>> ParseRecords(const std::string& text) {
  std::vector<ResetRecord> records;
  std::istringstream list(text);
  std::string item;
  // An empty text yields no item and so an empty list. A trailing comma adds no item either, but
  // an empty item before a comma has no fields and is refused by the count of five.
  while (std::getline(list, item, ',')) {
    std::istringstream fields(item);
    std::string field;
    std::vector<std::uint8_t> values;
    while (std::getline(fields, field, '.')) {
      const auto value = ParseByte(field);
      if (!value) return std::nullopt;
      values.push_back(static_cast<std::uint8_t>(*value));
    }
    if (values.size() != 5) return std::nullopt;
    records.push_back({values[0], values[1], values[2], values[3], values[4]});
  }
  return records;
}

}  // namespace

std::string DescribeState(const FirmwareState& state) {
  std::ostringstream text;
  // The unsigned{} conversions matter: a stream prints a uint8_t as a character, not as a number.
  text << "sound=" << (state.sound ? 1 : 0) << " countdown=" << unsigned{state.countdownIndex}
       << " version=" << unsigned{state.version} << " mode=" << unsigned{state.mode} << " records=";
  for (std::size_t i = 0; i < state.records.size(); ++i) {
    const ResetRecord& r = state.records[i];
    text << (i ? "," : "") << unsigned{r.year} << '.' << unsigned{r.month} << '.' << unsigned{r.day} << '.'
         << unsigned{r.hour} << '.' << unsigned{r.minute};
  }
  text << " heartbeats=" << state.heartbeats << " disabled=" << (state.disabled ? 1 : 0);
  return text.str();
}

// The records key is taken first because its value is a list, not a byte. Every other value is
// parsed before its key is looked at, so an unknown key with a bad value reports the range error.
// On any error the state is left as it was.
std::optional<std::string> ApplySetting(FirmwareState& state, const std::string& key, const std::string& value) {
  if (key == "records") {
    const auto records = ParseRecords(value);
    if (!records) return "records must be year.month.day.hour.minute items separated by commas";
    state.records = *records;
    return std::nullopt;
  }
  const auto byte = ParseByte(value);
  if (!byte) return key + " needs a value from 0 to 255";
  if (key == "sound") {
    // Any nonzero byte means on, so "sound=2" is later printed as sound=1.
    state.sound = *byte != 0;
  } else if (key == "countdown") {
    state.countdownIndex = static_cast<std::uint8_t>(*byte);
  } else if (key == "version") {
    state.version = static_cast<std::uint8_t>(*byte);
  } else if (key == "mode") {
    state.mode = static_cast<std::uint8_t>(*byte);
  } else {
    return "unknown firmware setting " + key;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> WatchdogFirmware::Report(watchdog_codes::Code signature) const {
  std::vector<std::uint8_t> report(inputDataLength_, 0);
  const std::uint8_t bytes[] = {signature.b1, signature.b2, signature.b3};
  // The signature goes to indexes 1 to 3 and byte 0 stays zero. A short report cuts it off: with
  // length 3 only b1 and b2 are stored.
  for (std::size_t i = 0; i < 3 && i + 1 < report.size(); ++i) report[i + 1] = bytes[i];
  return report;
}

std::vector<std::vector<std::uint8_t>> WatchdogFirmware::Receive(const std::uint8_t* report, std::size_t length) {
  // The code is read from indexes 1 to 3, so anything shorter is ignored without an answer.
  if (length < 4) return {};
  const Code code{report[1], report[2], report[3]};
  std::vector<std::vector<std::uint8_t>> answers;
  // Fields past the end of a short input report are simply not sent.
  const auto put = [](std::vector<std::uint8_t>& to, std::size_t index, std::uint8_t value) {
    if (index < to.size()) to[index] = value;
  };

  if (code == kSettingsRequest) {
    auto answer = Report(kSettingsReport);
    put(answer, 4, state_.sound ? 1 : 0);
    put(answer, 5, state_.countdownIndex);
    put(answer, 6, state_.version);
    put(answer, 7, state_.mode);
    answers.push_back(std::move(answer));
  } else if (code == kStatisticsRequest) {
    // One report goes out per record, in stored order, so an empty list gets no answer at all. The
    // date starts at index 5; index 4 stays zero.
    for (const ResetRecord& record : state_.records) {
      auto answer = Report(kResetRecordReport);
      put(answer, 5, record.year);
      put(answer, 6, record.month);
      put(answer, 7, record.day);
      put(answer, 8, record.hour);
      put(answer, 9, record.minute);
      answers.push_back(std::move(answer));
    }
  } else if (code == kClearStatisticsCommand) {
    state_.records.clear();
    answers.push_back(Report(kStatisticsClearedReport));
  } else if (code == kSoundOnCommand) {
    state_.sound = true;
  } else if (code == kSoundOffCommand) {
    state_.sound = false;
  } else if (code == kCountdownCommand) {
    // The choice is an extra byte after the code. Indexes 0 to 9 are stored; a missing byte or a
    // 10 leaves the old choice in place.
    if (length > 4 && report[4] < kCountdownChoices) state_.countdownIndex = report[4];
  } else if (code == kAggressiveModeCommand) {
    state_.mode = kAggressiveMode;
  } else if (code == kDelicateModeCommand) {
    state_.mode = kDelicateMode;
  } else if (code == kDisableCommand) {
    state_.disabled = true;
  } else if (code.b1 == kHeartbeatB1 && code.b2 == kHeartbeatB2) {
    // Only two bytes are compared, so a heartbeat may carry any third byte. This branch comes
    // last, after the exact codes have had their turn.
    ++state_.heartbeats;
    state_.disabled = false;
  }
  return answers;
}

}  // namespace emulator
