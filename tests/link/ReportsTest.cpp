#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "WatchdogCodes.h"
#include "link/Reports.h"

namespace watchdog {

// Found by argument lookup: shown when a row of the version table fails.
void PrintTo(const ModeControls& c, std::ostream* out) {
  // An empty optional prints as "-", which keeps "not set" apart from false, printed as 0. The int
  // cast lets one lambda serve both the numeric and the bool fields.
  const auto item = [](const auto& v) { return v ? std::to_string(int(*v)) : std::string("-"); };
  *out << "{mode item " << item(c.modeItem) << ", mode enabled " << item(c.modeEnabled) << ", hold checked "
       << item(c.holdChecked) << ", hold enabled " << item(c.holdEnabled) << ", clear hold " << c.clearHoldFlag
       << "}";
}

}  // namespace watchdog

namespace {

using namespace watchdog;
namespace codes = watchdog_codes;

Signature Of(codes::Code code) { return {code.b1, code.b2, code.b3}; }

// InReport after a report whose data bytes are the given ones; the rest stays 0.
InReportElements In(const std::vector<std::uint8_t>& data) {
  // The braces zero the whole report before the copy. The loop runs to data's length, so data must
  // be no longer than InReportElements.
  InReportElements in{};
  for (std::size_t i = 0; i < data.size(); ++i) in[i] = data[i];
  return in;
}

TEST(ReportKindTest, EachKnownSignatureNamesItsReportAndAnythingElseIsOther) {
  const std::vector<std::pair<Signature, ReportKind>> cases = {
      {Of(codes::kSettingsReport), ReportKind::Settings},
      {Of(codes::kStatisticsClearedReport), ReportKind::StatisticsCleared},
      {Of(codes::kResetRecordReport), ReportKind::ResetRecord},
      {Of(codes::kHoldReleasedReport), ReportKind::HoldReleased},
      {Of(codes::kCloseRequestReport), ReportKind::CloseRequest},
      // Commands' codes are not reports, and a signature must match in all three bytes.
      {Of(codes::kSettingsRequest), ReportKind::Other},
      {Of(codes::kHeartbeat), ReportKind::Other},
      {{95, 80, 90}, ReportKind::Other},
      {{0, 0, 0}, ReportKind::Other},
  };
  // The bytes are cast to int in the message because a stream would print a uint8_t as a
  // character.
  for (const auto& [signature, kind] : cases) {
    EXPECT_EQ(KindOf(signature), kind) << int(signature.b1) << "," << int(signature.b2) << "," << int(signature.b3);
  }
}

TEST(DecodeSettingsTest, FieldsByElement) {
  struct Case {
    std::vector<std::uint8_t> data;
    bool soundOn;
    int countdown;
    int version;
    int mode;
  };
  // The payload starts at element 4, after a leading byte and the three code bytes. In the first
  // row, element 4 is 1 (sound on), element 5 is 4 (countdown), element 6 is 3 (version) and
  // element 7 is 255 (mode).
  const std::vector<Case> cases = {
      {codes::Frame(codes::kSettingsReport, {1, 4, 3, 255}), true, 4, 3, 255},
      {codes::Frame(codes::kSettingsReport, {0, 9, 2, 0}), false, 9, 2, 0},
      {codes::Frame(codes::kSettingsReport, {2, 0, 1, 7}), false, 0, 1, 7},  // only 1 means the sound is on
      {codes::Frame(codes::kSettingsReport, {1, 255, 0, 0}), true, 0, 0, 0},  // 255: the first choice
      {codes::Frame(codes::kSettingsReport, {1, 10, 3, 1}), true, 10, 3, 1},  // out of range comes as it is
      {codes::Frame(codes::kSettingsReport, {1, 254, 3, 1}), true, 254, 3, 1},
  };
  for (const auto& c : cases) {
    const DeviceSettings settings = DecodeSettings(In(c.data));
    EXPECT_EQ(settings.soundOn, c.soundOn) << int(c.data[4]);
    EXPECT_EQ(settings.countdownIndex, c.countdown) << int(c.data[5]);
    EXPECT_EQ(settings.firmwareVersion, c.version);
    EXPECT_EQ(settings.mode, c.mode);
  }
}

// Versions 0 and 1 give an empty result whatever the mode, and version 2 gives delicateOnly for
// both modes tried. From 3 up the mode decides: 255 gives aggressive, while 0, 1 and 254 give
// delicate.
TEST(ModeControlsTest, TheVersionTable) {
  struct Case {
    int version;
    int mode;
    ModeControls expected;
  };
  const ModeControls aggressive{0, true, false, false, true};
  const ModeControls delicate{1, std::nullopt, std::nullopt, true, false};
  // Differs from delicate only in its second value, which is false here and empty there.
  const ModeControls delicateOnly{1, false, std::nullopt, true, false};
  const ModeControls unchanged{};
  const std::vector<Case> cases = {
      {0, 255, unchanged},    {0, 0, unchanged},       {1, 255, unchanged},      {1, 1, unchanged},
      {2, 255, delicateOnly}, {2, 0, delicateOnly},    {3, 255, aggressive},     {3, 0, delicate},
      {3, 254, delicate},     {200, 255, aggressive},  {255, 1, delicate},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModeControlsFor(c.version, c.mode), c.expected) << "version " << c.version << ", mode " << c.mode;
  }
}

TEST(StatisticsLineTest, PiecesJoinedWithNothingBetween) {
  // The payload's first byte, 0, does not show up in the line; the year follows it. So 24, 3, 15,
  // 10, 5 become year, month, day, hour and minute, and the minute prints as "5" without a leading
  // zero.
  const ResetRecord record = DecodeResetRecord(In(codes::Frame(codes::kResetRecordReport, {0, 24, 3, 15, 10, 5})));
  EXPECT_EQ(record.year, 24);
  EXPECT_EQ(record.minute, 5);
  EXPECT_EQ(StatisticsLine(record), "24г./март/15 дата /10 ч.5мин.");
  EXPECT_EQ(StatisticsLine({0, 1, 1, 0, 0}), "0г./январь/1 дата /0 ч.0мин.");
  EXPECT_EQ(StatisticsLine({255, 12, 31, 23, 59}), "255г./декабрь/31 дата /23 ч.59мин.");
}

TEST(StatisticsLineTest, EveryMonthByItsNameAndOthersByTheirNumber) {
  const std::vector<std::string> names = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                          "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};
  // Months count from 1 and the vector from 0, hence month - 1: month 3 is compared with names[2].
  for (int month = 1; month <= 12; ++month) EXPECT_EQ(MonthName(month), names[month - 1]) << month;
  EXPECT_EQ(MonthName(0), "0");
  EXPECT_EQ(MonthName(13), "13");
  EXPECT_EQ(MonthName(255), "255");
  // The numeric fallback holds inside the full line too, so a record with month 0 still gives a
  // complete line.
  EXPECT_EQ(StatisticsLine({24, 0, 15, 10, 5}), "24г./0/15 дата /10 ч.5мин.");
}

// The lines the list shows read back as the records they came from; no other text
// passes for one.
TEST(StatisticsLineTest, ReadsBackAsItsRecord) {
  for (const ResetRecord record : {ResetRecord{24, 3, 15, 10, 5}, ResetRecord{0, 1, 1, 0, 0},
                                   ResetRecord{255, 12, 31, 23, 59}, ResetRecord{24, 0, 15, 10, 5},
                                   ResetRecord{24, 13, 15, 10, 5}}) {
    const auto read = ParseStatisticsLine(StatisticsLine(record));
    ASSERT_TRUE(read) << StatisticsLine(record);
    EXPECT_EQ(std::tie(read->year, read->month, read->day, read->hour, read->minute),
              std::tie(record.year, record.month, record.day, record.hour, record.minute));
  }
  for (const char* other : {"", "24г./март/15 дата /10 ч.5мин", "24г./март/15 дата /10 ч.5мин. ", "x24г./март/15 дата /10 ч.5мин.",
                            "24г./марта/15 дата /10 ч.5мин.", "24г.//15 дата /10 ч.5мин."}) {
    EXPECT_FALSE(ParseStatisticsLine(other)) << other;
  }
}

}  // namespace
