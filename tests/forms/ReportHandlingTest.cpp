/*
 * Sends reports to the main form as if the watchdog had sent them and checks what they leave in
 * its controls, flags, lists and log. The helpers at the top spell a report as a signature
 * followed by its data bytes, and the signature decides which action runs. WithWatchdog gives each
 * test a new program with a watchdog plugged in, and its Report() carries the bytes into the form.
 * The form copies a report into a buffer that outlives it, so one report can influence the next,
 * and the last tests cover that as well as reports from another product.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "WatchdogCodes.h"
#include "WithWatchdog.h"

namespace {

using fakes::Bytes;
using fakes::WithWatchdog;

// Data bytes of the watchdog's reports; element 0 is never looked at.
Bytes SettingsReport(int sound, int countdown, int version, int mode) {
  // The values follow the signature in this order: SettingsReport(1, 0, 3, 255) is logged further
  // down as 00 5A 5F 5A 01 00 03 FF. Each is narrowed to one byte, so only 0 to 255 arrive as
  // written.
  return watchdog_codes::Frame(watchdog_codes::kSettingsReport, {std::uint8_t(sound), std::uint8_t(countdown),
                                                                 std::uint8_t(version), std::uint8_t(mode)});
}
Bytes ResetRecordReport(int year, int month, int day, int hour, int minute) {
  // A zero byte stands between the signature and the year. Nothing is range-checked here, which
  // lets a test send month 13.
  return watchdog_codes::Frame(watchdog_codes::kResetRecordReport, {0, std::uint8_t(year), std::uint8_t(month),
                                                                    std::uint8_t(day), std::uint8_t(hour),
                                                                    std::uint8_t(minute)});
}
// These three have no data bytes: the signature alone selects the action.
const Bytes kStatisticsClearedReport = watchdog_codes::Frame(watchdog_codes::kStatisticsClearedReport);
const Bytes kHoldReleasedReport = watchdog_codes::Frame(watchdog_codes::kHoldReleasedReport);
const Bytes kCloseRequestReport = watchdog_codes::Frame(watchdog_codes::kCloseRequestReport);

// ---- the settings report

// The mode choice, the hold box and the hold flag as a settings report leaves them.
struct ModeState {
  int modeItem;
  bool modeEnabled;
  bool holdChecked;
  bool holdEnabled;
  int holdFlag;
  // Compares all five fields, so a field that a report should have left alone fails the row as
  // surely as one it should have set.
  bool operator==(const ModeState&) const = default;
};

// GoogleTest finds this by the argument's type and uses it in failure messages; without it a
// mismatch would be shown as raw bytes.
void PrintTo(const ModeState& s, std::ostream* out) {
  *out << "{mode item " << s.modeItem << (s.modeEnabled ? " enabled" : " disabled") << ", hold "
       << (s.holdChecked ? "checked" : "unchecked") << (s.holdEnabled ? " enabled" : " disabled") << ", flag "
       << s.holdFlag << "}";
}

ModeState ModeStateOf(const TMainForm& m) {
  return {m.ComboBox5.ItemIndex(), m.ComboBox5.Enabled(), m.CheckBox44.Checked(), m.CheckBox44.Enabled(),
          m.Flags.HoldFlag};
}

TEST(SettingsReportTest, TheVersionTable) {
  constexpr int kKeep = -2;  // the state before the report stays
  struct Row {
    int version;
    int mode;
    int modeItem, modeEnabled, holdChecked, holdEnabled, holdFlag;
  };
  // Versions 0 and 1 change none of the five fields, and version 2 acts alike for both modes. From
  // version 3 on, mode 255 selects item 0 and clears and disables the hold; with version 3, modes
  // 0 and 254 select item 1 and enable the hold box.
  const std::vector<Row> rows = {
      {0, 255, kKeep, kKeep, kKeep, kKeep, kKeep}, {0, 1, kKeep, kKeep, kKeep, kKeep, kKeep},
      {1, 255, kKeep, kKeep, kKeep, kKeep, kKeep}, {1, 0, kKeep, kKeep, kKeep, kKeep, kKeep},
      {2, 255, 1, 0, kKeep, 1, kKeep},             {2, 0, 1, 0, kKeep, 1, kKeep},
      {3, 255, 0, 1, 0, 0, 0},                     {3, 0, 1, kKeep, kKeep, 1, kKeep},
      {3, 254, 1, kKeep, kKeep, 1, kKeep},         {7, 255, 0, 1, 0, 0, 0},
  };
  // From two states before, so that every field that is kept shows it; the hold is on
  // in both, and nothing is selected.
  const std::vector<ModeState> before = {{-1, false, true, false, 1}, {-1, true, true, true, 1}};
  for (const auto& row : rows) {
    for (const auto& start : before) {
      // A new program for each pair of row and start, so nothing carries over from the report
      // before.
      WithWatchdog program;
      TMainForm& m = program.main;
      m.ComboBox5.SetItemIndex(start.modeItem);
      m.ComboBox5.SetEnabled(start.modeEnabled);
      m.CheckBox44.SetChecked(start.holdChecked);
      m.CheckBox44.SetEnabled(start.holdEnabled);
      m.Flags.HoldFlag = static_cast<std::uint8_t>(start.holdFlag);

      program.Report(SettingsReport(0, 0, row.version, row.mode));

      // Takes the earlier value for kKeep, otherwise casts the table's int to the field's own
      // type, so 0 and 1 become false and true. Row {2, 0} from the first start gives {1, false,
      // true, true, 1}.
      const auto pick = [](int field, auto kept) { return field == kKeep ? kept : decltype(kept)(field); };
      const ModeState expected{pick(row.modeItem, start.modeItem), pick(row.modeEnabled, start.modeEnabled),
                               pick(row.holdChecked, start.holdChecked), pick(row.holdEnabled, start.holdEnabled),
                               pick(row.holdFlag, start.holdFlag)};
      EXPECT_EQ(ModeStateOf(m), expected) << "version " << row.version << ", mode " << row.mode;
      // The caption follows the version even in the rows that keep all five fields.
      EXPECT_EQ(m.dxWinXPBar1.Caption(), "Кеструн версия " + std::to_string(row.version));
    }
  }
}

TEST(SettingsReportTest, AggressiveModeWithTheHoldOnClearsTheMarkerButNotTheStoredHold) {
  WithWatchdog program;
  program.HoldOn();
  // Without this check the zero marker below would prove nothing, as it could have been zero from
  // the beginning.
  ASSERT_EQ(program.NextHoldMarker(), (Bytes{20, 20}));

  program.Report(SettingsReport(1, 0, 3, 255));
  EXPECT_FALSE(program.main.CheckBox44.Checked());
  EXPECT_FALSE(program.main.CheckBox44.Enabled());
  EXPECT_EQ(program.main.Flags.HoldFlag, 0);
  EXPECT_EQ(program.NextHoldMarker(), (Bytes{0, 0}));
  EXPECT_EQ(program.StoredHold(), "1");
}

TEST(SettingsReportTest, OnlyASoundOfOneChecksTheBoxAndNothingUnchecksIt) {
  WithWatchdog program;
  // The 0 goes first, while the box is still clear; after the 1 it could no longer show that 0
  // leaves the box unchecked.
  program.Report(SettingsReport(0, 0, 3, 0));
  EXPECT_FALSE(program.main.CheckBox3.Checked());
  program.Report(SettingsReport(1, 0, 3, 0));
  EXPECT_TRUE(program.main.CheckBox3.Checked());
  for (int sound : {0, 2, 255}) {
    program.Report(SettingsReport(sound, 0, 3, 0));
    EXPECT_TRUE(program.main.CheckBox3.Checked()) << sound;
  }
}

TEST(SettingsReportTest, CountdownChoiceWith255AsTheFirstAndOthersAsTheyCome) {
  WithWatchdog program;
  // 255 is turned into item 0, while the other values sent here serve as the index itself. Item 9
  // is the last one, so 10 selects nothing.
  const auto& choice = program.main.ComboBox2;
  program.Report(SettingsReport(0, 255, 3, 0));
  ASSERT_EQ(choice.ItemIndex(), 0);
  EXPECT_EQ(choice.Items()[0], "1 мин перед перезагрузкой");
  program.Report(SettingsReport(0, 9, 3, 0));
  EXPECT_EQ(choice.ItemIndex(), 9);
  program.Report(SettingsReport(0, 10, 3, 0));  // names no item
  EXPECT_EQ(choice.ItemIndex(), controls::ItemList::kNoSelection);
  // One below 255, to show that the special treatment does not reach its neighbour.
  program.Report(SettingsReport(0, 254, 3, 0));
  EXPECT_EQ(choice.ItemIndex(), controls::ItemList::kNoSelection);
}

// A report runs none of the controls' handlers: nothing goes back to the device or the file.
TEST(SettingsReportTest, SendsAndStoresNothing) {
  WithWatchdog program;
  const auto stored = program.settings.values;
  // The two reports take different branches: version 3 with mode 255 clears the hold, version 2
  // enables its box. Either would show up here if it ran a handler that writes.
  program.Report(SettingsReport(1, 4, 3, 255));
  program.Report(SettingsReport(1, 4, 2, 0));
  EXPECT_TRUE(program.device->writes.empty());
  EXPECT_EQ(program.settings.values, stored);
}

// ---- the statistics

TEST(StatisticsReportTest, RecordsAddLinesInArrivalOrderAndTheClearedReportOnlyHidesTheButton) {
  WithWatchdog program;
  TMainForm& m = program.main;
  m.BitBtn2.SetVisible(false);  // as an emptied list leaves it
  program.Report(ResetRecordReport(24, 3, 15, 10, 5));
  EXPECT_TRUE(m.BitBtn2.Visible());
  program.Report(ResetRecordReport(23, 12, 1, 0, 59));
  program.Report(ResetRecordReport(24, 13, 31, 23, 0));  // a month the table lacks
  // Arrival order, not date order: the record of 2023 stays behind the one of March 2024. Numbers
  // get no leading zero, and month 13 is printed as a number where a name would stand.
  const std::vector<std::string> lines = {"24г./март/15 дата /10 ч.5мин.", "23г./декабрь/1 дата /0 ч.59мин.",
                                          "24г./13/31 дата /23 ч.0мин."};
  EXPECT_EQ(m.TimeListBox.Items(), lines);
  EXPECT_TRUE(m.BitBtn2.Visible());

  program.Report(kStatisticsClearedReport);
  EXPECT_FALSE(m.BitBtn2.Visible());
  EXPECT_EQ(m.TimeListBox.Items(), lines);
}

// A device that never stops sending records: the list keeps the newest 10000.
TEST(StatisticsReportTest, TheListKeepsTheNewest10000Records) {
  WithWatchdog program;
  const auto& list = program.main.TimeListBox;
  // Year and minute spell i in base 100, so each line is different and shows which record it came
  // from. The last, 10004, becomes year 100 and minute 4, which still fits into bytes.
  for (int i = 0; i < 10005; ++i) program.Report(ResetRecordReport(i / 100, 3, 15, 10, i % 100));
  ASSERT_EQ(list.Count(), 10000);
  EXPECT_EQ(list.Items().front(), "0г./март/15 дата /10 ч.5мин.");    // the sixth record's
  EXPECT_EQ(list.Items().back(), "100г./март/15 дата /10 ч.4мин.");  // 10004
}

// ---- the hold released and the close request

TEST(HoldReleasedReportTest, UnchecksTheBoxWhileTheMarkerGoesOn) {
  WithWatchdog program;
  program.HoldOn();
  program.Report(kHoldReleasedReport);
  EXPECT_FALSE(program.main.CheckBox44.Checked());
  // Box and flag part here: the report clears only the box, and the marker follows the flag. It is
  // read twice to show that it goes on.
  EXPECT_EQ(program.main.Flags.HoldFlag, 1);
  EXPECT_EQ(program.StoredHold(), "1");
  EXPECT_EQ(program.NextHoldMarker(), (Bytes{20, 20}));
  EXPECT_EQ(program.NextHoldMarker(), (Bytes{20, 20}));
}

TEST(CloseRequestReportTest, ClosesTheWindowWithItsNoticeAndEndsTheProgram) {
  WithWatchdog program;
  program.main.CheckBox7.SetChecked(true);
  program.Report(kCloseRequestReport);
  // Exactly one notice is expected, so a second one sent while closing would fail here.
  EXPECT_EQ(program.Codes(), std::vector<Bytes>{fakes::kShutdownNotice});
  EXPECT_TRUE(program.loop.terminated);
  EXPECT_FALSE(program.main.MainForm.Visible());
  // The report is logged all the same.
  EXPECT_EQ(program.main.HistoryListBox.Items().back(), "R 00  00 5F 50 5F ");
}

TEST(CloseRequestReportTest, WithoutTheNoticeOptionEndsTheProgramSilently) {
  WithWatchdog program;
  program.Report(kCloseRequestReport);
  EXPECT_TRUE(program.device->writes.empty());
  EXPECT_TRUE(program.loop.terminated);
}

// ---- the report log, and reports that are not the watchdog's

TEST(ReportLogTest, EveryReportOfAWatchdogIsLoggedAndSelected) {
  WithWatchdog program;
  const auto& log = program.main.HistoryListBox;
  program.Report(SettingsReport(1, 0, 3, 255));
  // The second argument is printed after the R, 07 here, and is 00 when left out. An empty report
  // still gets a line of its own.
  program.Report({0, 1, 2, 3, 4}, 7);  // no known signature: logged only
  program.Report({});
  EXPECT_EQ(log.Items(),
            (std::vector<std::string>{"R 00  00 5A 5F 5A 01 00 03 FF ", "R 07  00 01 02 03 04 ", "R 00  "}));
  EXPECT_EQ(log.ItemIndex(), 2);
  EXPECT_FALSE(log.Visible());
}

TEST(ReportLogTest, KeepsTheNewest10000Lines) {
  WithWatchdog program;
  const auto& log = program.main.HistoryListBox;
  // The number is split into high and low byte, so the logged hex names the report: 5 is 00 05 and
  // 10004 is 27 14.
  for (int i = 0; i < 10005; ++i) program.Report({std::uint8_t(i >> 8), std::uint8_t(i)});
  ASSERT_EQ(log.Count(), 10000);
  EXPECT_EQ(log.Items().front(), "R 00  00 05 ");  // the sixth report's
  EXPECT_EQ(log.Items().back(), "R 00  27 14 ");   // 10004
  // The selection stays on the newest line although older ones are dropped from the front.
  EXPECT_EQ(log.ItemIndex(), 9999);
}

TEST(ReportLogTest, ReportsOfAnotherProductAreNeitherAppliedNorLogged) {
  WithWatchdog program;
  auto other = std::make_shared<fakes::PluggedDevice>("HID KESTRUNE2", 65);
  fakes::FakeHidDevice otherDevice(other);
  const Bytes record = ResetRecordReport(24, 3, 15, 10, 5);
  // ShowRead is called directly because the device has to be the other one. Both frames are ones
  // the form acts on when the watchdog sends them, so only the device can be the reason they are
  // ignored.
  program.main.ShowRead(otherDevice, 0, record.data(), record.size());
  const Bytes close = kCloseRequestReport;
  program.main.ShowRead(otherDevice, 0, close.data(), close.size());

  EXPECT_EQ(program.main.TimeListBox.Count(), 0);
  EXPECT_EQ(program.main.HistoryListBox.Count(), 0);
  // The close frame has 5F at this place, so a zero shows that the bytes did not even reach the
  // shared buffer, where a later short report could have picked them up.
  EXPECT_EQ(program.main.Reports.InReport[1], 0);
  EXPECT_FALSE(program.loop.terminated);
}

// A report shorter than an earlier one: the elements it does not reach keep their values.
TEST(ReportLogTest, AShortReportReadsWhatEarlierReportsLeft) {
  WithWatchdog program;
  program.Report(ResetRecordReport(24, 3, 15, 10, 5));
  // Only the signature is sent, so year to minute are read from what the first record left in the
  // buffer, and the same line is added a second time.
  program.Report(watchdog_codes::Frame(watchdog_codes::kResetRecordReport));
  EXPECT_EQ(program.main.TimeListBox.Items().back(), "24г./март/15 дата /10 ч.5мин.");
  EXPECT_EQ(program.main.TimeListBox.Count(), 2);
}

}  // namespace
