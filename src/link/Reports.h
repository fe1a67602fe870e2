#pragma once

// The watchdog's reports as the main window applies them: which report a signature
// names, the fields of each, the version table of the mode and hold controls, and the
// statistics line of a reset record. Fields are read from InReport, so an element the
// latest report was too short to carry keeps an earlier report's value.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "link/Protocol.h"

namespace watchdog {

using InReportElements = std::array<int, kInReportSize>;

// The reports the program acts on; any other signature is only logged.
enum class ReportKind { Settings, StatisticsCleared, ResetRecord, HoldReleased, CloseRequest, Other };

// Tests the signature against each known report in turn; at most one matches.
ReportKind KindOf(const Signature& signature);

inline constexpr int kAggressiveMode = 255;

// SettingsReport (90, 95, 90).
struct DeviceSettings {
  // Element 4 is 1: the sound is on. Any other value says nothing about it.
  bool soundOn = false;
  // Element 5, with 255 taken as 0. Other values come as they are; one that names no
  // item leaves the countdown choice without a selection.
  int countdownIndex = 0;
  int firmwareVersion = 0;  // element 6
  int mode = 0;             // element 7; only firmware 3 and later sends one
};
DeviceSettings DecodeSettings(const InReportElements& in);

// What a settings report does to the mode choice (item 0 aggressive, item 1 delicate),
// the hold box and the hold flag. An empty field leaves that state as it is.
struct ModeControls {
  std::optional<int> modeItem;
  std::optional<bool> modeEnabled;
  std::optional<bool> holdChecked;
  std::optional<bool> holdEnabled;
  bool clearHoldFlag = false;
  bool operator==(const ModeControls&) const = default;
};
// Firmware 3 and later knows both modes and says which one runs (255 aggressive, any
// other value delicate); firmware 2 knows only the delicate mode; 0 and 1 know none.
ModeControls ModeControlsFor(int firmwareVersion, int mode);

// ResetRecordReport (100, 105, 100): one reset the watchdog made.
struct ResetRecord {
  int year = 0;  // element 5, as the watchdog counts it (24 for 2024)
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
};
ResetRecord DecodeResetRecord(const InReportElements& in);

// The month's name, 1 "январь" to 12 "декабрь". A month the table lacks is shown by
// its number, so the record still reads as what the watchdog sent.
std::string MonthName(int month);

// "24г./март/15 дата /10 ч.5мин.": numbers in decimal without leading zeros.
std::string StatisticsLine(const ResetRecord& record);

// The record a statistics line shows, read back; nothing for any other text.
std::optional<ResetRecord> ParseStatisticsLine(std::string_view line);

}  // namespace watchdog
