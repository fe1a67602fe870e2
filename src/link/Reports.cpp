/*
 * Turns the numbers of a received report into its kind, its settings, the state of the mode and
 * hold controls, or a line of text. The functions keep no state and touch no control themselves.
 * The firmware version and mode from DecodeSettings are what ModeControlsFor takes, and
 * StatisticsLine prints a ResetRecord, with its month through MonthName.
 */
#include "link/Reports.h"

namespace watchdog {
namespace {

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

// The version decides before the mode does: firmware 2 with mode 255 still gets the delicate item.
// Version 1 matches no branch, so its fields all stay empty.
ModeControls ModeControlsFor(int firmwareVersion, int mode) {
  ModeControls controls;
  if (firmwareVersion >= 3 && mode == kAggressiveMode) {
    controls.modeItem = kAggressiveItem;
    controls.modeEnabled = true;
    controls.holdChecked = false;
    controls.holdEnabled = false;
    controls.clearHoldFlag = true;
  } else if (firmwareVersion >= 3) {
    // modeEnabled and holdChecked stay empty here, so both keep their present state.
    controls.modeItem = kDelicateItem;
    controls.holdEnabled = true;
  } else if (firmwareVersion == 2) {
    controls.modeItem = kDelicateItem;
    controls.modeEnabled = false;
    controls.holdEnabled = true;
  }
  return controls;
}

ResetRecord DecodeResetRecord(const InReportElements& in) { return {in[5], in[6], in[7], in[8], in[9]}; }

std::string MonthName(int month) {
  // Tested before the subtraction below, which would turn month 0 into a huge index; 13 gives
  // "13".
  if (month < 1 || month > static_cast<int>(kMonthNames.size())) return std::to_string(month);
  return kMonthNames[static_cast<std::size_t>(month - 1)];
}

std::string StatisticsLine(const ResetRecord& record) {
  return std::to_string(record.year) + "г./" + MonthName(record.month) + "/" + std::to_string(record.day) +
         " дата /" + std::to_string(record.hour) + " ч." + std::to_string(record.minute) + "мин.";
}

}  // namespace watchdog
