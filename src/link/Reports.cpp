/*
 * Turns the elements of a stored report into values the window can apply, and converts reset
 * records to text and back. A signature picks the kind of report, and the decoders then read fixed
 * element positions without checking ranges. The statistics line is written and parsed with the
 * same month table and the same literal separators, so a change to one side must be matched on the
 * other.
 */
#include "link/Reports.h"

#include <charconv>

namespace watchdog {
namespace {

// Ordered by month, so index 0 is month 1. No name is the beginning of another, which lets
// TakeMonth accept the first match.
constexpr std::array<const char*, 12> kMonthNames = {
    "январь", "февраль", "март", "апрель", "май", "июнь",
    "июль", "август", "сентябрь", "октябрь", "ноябрь", "декабрь",
};

constexpr int kNoCountdownChoice = 255;
constexpr int kAggressiveItem = 0;
constexpr int kDelicateItem = 1;

}  // namespace

ReportKind KindOf(const Signature& signature) {
  if (signature == kSettingsReport) return ReportKind::Settings;
  if (signature == kStatisticsClearedReport) return ReportKind::StatisticsCleared;
  if (signature == kResetRecordReport) return ReportKind::ResetRecord;
  if (signature == kHoldReleasedReport) return ReportKind::HoldReleased;
  if (signature == kCloseRequestReport) return ReportKind::CloseRequest;
  return ReportKind::Other;
}

DeviceSettings DecodeSettings(const InReportElements& in) {
  DeviceSettings settings;
  settings.soundOn = in[4] == 1;
  settings.countdownIndex = in[5] == kNoCountdownChoice ? 0 : in[5];
  settings.firmwareVersion = in[6];
  settings.mode = in[7];
  return settings;
}

ModeControls ModeControlsFor(int firmwareVersion, int mode) {
  ModeControls controls;
  if (firmwareVersion >= 3 && mode == kAggressiveMode) {
    controls.modeItem = kAggressiveItem;
    controls.modeEnabled = true;
    controls.holdChecked = false;
    controls.holdEnabled = false;
    // Firmware 3 with mode 255 lands here: the hold box is unticked and locked, and the flag
    // behind it is dropped too.
    controls.clearHoldFlag = true;
  } else if (firmwareVersion >= 3) {
    controls.modeItem = kDelicateItem;
    controls.holdEnabled = true;
  } else if (firmwareVersion == 2) {
    controls.modeItem = kDelicateItem;
    controls.modeEnabled = false;
    controls.holdEnabled = true;
  }
  // Firmware 0 or 1 matches no branch, so the fields stay empty and no control changes.
  return controls;
}

// The values fill ResetRecord by position, so this order must follow its field order.
ResetRecord DecodeResetRecord(const InReportElements& in) { return {in[5], in[6], in[7], in[8], in[9]}; }

std::string MonthName(int month) {
  if (month < 1 || month > static_cast<int>(kMonthNames.size())) return std::to_string(month);
  return kMonthNames[static_cast<std::size_t>(month - 1)];
}

std::string StatisticsLine(const ResetRecord& record) {
  return std::to_string(record.year) + "г./" + MonthName(record.month) + "/" + std::to_string(record.day) +
         " дата /" + std::to_string(record.hour) + " ч." + std::to_string(record.minute) + "мин.";
}

namespace {

// Reads the decimal number at the front of text and drops it from there.
std::optional<int> TakeNumber(std::string_view& text) {
  // Parsing stops at the first non-digit: "24г./" gives 24 and leaves "г./". Leading spaces or a
  // number too large for int give nothing, with text untouched.
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

bool TakeText(std::string_view& text, std::string_view expected) {
  // A mismatch consumes nothing, so TakeMonth can try the next name on the same text.
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

std::optional<int> TakeMonth(std::string_view& text) {
  for (std::size_t index = 0; index < kMonthNames.size(); ++index) {
    if (TakeText(text, kMonthNames[index])) return static_cast<int>(index + 1);
  }
  // Reads back the months MonthName wrote as numbers, such as 13.
  return TakeNumber(text);
}

}  // namespace

std::optional<ResetRecord> ParseStatisticsLine(std::string_view line) {
  const auto year = TakeNumber(line);
  if (!year || !TakeText(line, "г./")) return std::nullopt;
  const auto month = TakeMonth(line);
  if (!month || !TakeText(line, "/")) return std::nullopt;
  const auto day = TakeNumber(line);
  if (!day || !TakeText(line, " дата /")) return std::nullopt;
  const auto hour = TakeNumber(line);
  if (!hour || !TakeText(line, " ч.")) return std::nullopt;
  const auto minute = TakeNumber(line);
  // Text left over after "мин." rejects the whole line.
  if (!minute || !TakeText(line, "мин.") || !line.empty()) return std::nullopt;
  return ResetRecord{*year, *month, *day, *hour, *minute};
}

}  // namespace watchdog
