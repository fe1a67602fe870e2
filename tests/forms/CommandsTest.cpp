/*
 * Drives the main window's controls and the ways of ending the program, and checks what reaches a
 * fake watchdog, the settings, the record list and the saved file. Each test builds a fresh
 * program, acts as the user or the system would, and reads the codes the device recorded. Where
 * the device is gone, the output buffer is compared with its earlier content instead. Dialog
 * answers and chosen files are queued in messages before the click that needs them, and whileOpen
 * runs while a question is open, so that the state can change between question and answer. The
 * window's flags and boxes decide which command, if any, goes out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WatchdogCodes.h"
#include "WithWatchdog.h"

namespace {

using fakes::Bytes;
using namespace watchdog_codes;

// Errors that escape a handler reach the test's messages, as the program's reach its
// error display.
struct Program : fakes::WithWatchdog {
  // The display is global and its lambda holds this, so the object must stay where it was built,
  // and the destructor has to take the lambda out again. Otherwise a later error would be reported
  // to a destroyed object.
  Program() {
    base::SetUncaughtErrorDisplay([this](const std::string& message) { messages.Error(message); });
  }
  ~Program() { base::SetUncaughtErrorDisplay({}); }
  // Takes the watchdog away while the program keeps the object it writes to; what a
  // command would have sent still shows in the output buffer.
  void LoseTheWatchdog() {
    hid.Unplug(device);
    hid.Change();
  }
  // Copies bytes 1 to 3 of the output report, where a command's code stands. A test takes this
  // before and after an action: equal bytes show that no command with another code was composed,
  // even when there is no device left to record it.
  Bytes BufferedCode() const {
    return Bytes(main.Reports.OutReport.begin() + 1, main.Reports.OutReport.begin() + 4);
  }
};

// ---- sound and countdown

TEST(SoundCommandTest, TheBoxsNewStateChoosesTheCommand) {
  // The box starts unticked, so two clicks go on and then off. The order of the codes shows that
  // the state after the click is used, not the one before it.
  Program program;
  program.main.CheckBox3.UserClick();
  program.main.CheckBox3.UserClick();
  EXPECT_EQ(program.Codes(), (std::vector<Bytes>{kSoundOnCommand, kSoundOffCommand}));
}

TEST(SoundCommandTest, WithoutAWatchdogOnlyTheBoxChanges) {
  fakes::FakeProgram program;
  program.loop.RunPosted();
  program.main.CheckBox3.SetChecked(true);  // what a click does to it, hidden as it is
  // The handler is called directly because the box is hidden, after the state has been set as a
  // click would set it.
  program.main.CheckBox33Click();
  EXPECT_TRUE(program.main.CheckBox3.Checked());
  EXPECT_EQ(program.main.Reports.OutReportLength, 0);  // no command was ever composed
}

TEST(CountdownCommandTest, CarriesTheChosenIndexAndStoresNothing) {
  Program program;
  // A copy of all settings from before the selections, so that a change to any key would show, not
  // just to one the test names.
  const auto stored = program.settings.values;
  program.main.ComboBox2.UserSelect(7);
  program.main.ComboBox2.UserSelect(0);
  ASSERT_EQ(program.device->writes.size(), 2u);
  // The first five bytes are the framed code and its single parameter; the rest of the report is
  // left out of the comparison. Index 0 is sent after 7 to show that zero is a value to send and
  // not an absent choice.
  EXPECT_EQ(Bytes(program.device->writes[0].begin(), program.device->writes[0].begin() + 5),
            Frame(kCountdownCommand, {7}));
  EXPECT_EQ(Bytes(program.device->writes[1].begin(), program.device->writes[1].begin() + 5),
            Frame(kCountdownCommand, {0}));
  EXPECT_EQ(program.settings.values, stored);
}

// ---- the mode and the hold

TEST(ModeCommandTest, AggressiveClearsTheHoldAndStoresItCleared) {
  // The hold lives in several places: the box, the flag, the stored setting and the marker in the
  // next heartbeat. Choosing index 0 has to clear them together, since a marker left behind would
  // go on telling the watchdog to hold.
  Program program;
  program.HoldOn();
  ASSERT_EQ(program.StoredHold(), "1");
  program.main.ComboBox5.UserSelect(0);
  EXPECT_EQ(program.Codes(), std::vector<Bytes>{kAggressiveModeCommand});
  EXPECT_FALSE(program.main.CheckBox44.Enabled());
  EXPECT_FALSE(program.main.CheckBox44.Checked());
  EXPECT_EQ(program.main.Flags.HoldFlag, 0);
  EXPECT_EQ(program.StoredHold(), "0");
  EXPECT_EQ(program.NextHoldMarker(), (Bytes{0, 0}));
}

TEST(ModeCommandTest, DelicateEnablesTheHoldBoxAndKeepsItsMark) {
  for (bool hold : {false, true}) {
    Program program;
    if (hold) program.HoldOn();
    // Disabled by hand, so that finding it enabled afterwards can only come from the selection.
    // The loop runs with and without the hold because this mode must leave the mark and the flag
    // as they were.
    program.main.CheckBox44.SetEnabled(false);
    program.main.ComboBox5.UserSelect(1);
    EXPECT_EQ(program.Codes(), std::vector<Bytes>{kDelicateModeCommand}) << hold;
    EXPECT_TRUE(program.main.CheckBox44.Enabled()) << hold;
    EXPECT_EQ(program.main.CheckBox44.Checked(), hold);
    EXPECT_EQ(program.main.Flags.HoldFlag, hold ? 1 : 0);
  }
}

// The same selection that clears the hold when a watchdog is present must leave it alone here. The
// state is set by hand to the one that would be cleared, so an unguarded handler would show.
TEST(ModeCommandTest, WithoutAWatchdogNothingHappens) {
  fakes::FakeProgram program;
  program.loop.RunPosted();
  program.main.CheckBox44.SetEnabled(true);
  program.main.CheckBox44.SetChecked(true);
  program.main.Flags.HoldFlag = 1;
  program.main.ComboBox5.UserSelect(0);
  EXPECT_TRUE(program.main.CheckBox44.Enabled());
  EXPECT_TRUE(program.main.CheckBox44.Checked());
  EXPECT_EQ(program.main.Flags.HoldFlag, 1);
}

// Ticking the box sends no command of its own. The change reaches the device through the marker
// bytes of the next heartbeat, 20 and 20 with the hold on and 0 and 0 with it off.
TEST(HoldCommandTest, TheBoxChangesTheFlagAndTheFileAndWritesNothing) {
  Program program;
  program.HoldOn();
  EXPECT_TRUE(program.device->writes.empty());
  EXPECT_EQ(program.NextHoldMarker(), (Bytes{20, 20}));
  program.main.CheckBox44.UserClick();
  EXPECT_EQ(program.StoredHold(), "0");
  EXPECT_EQ(program.NextHoldMarker(), (Bytes{0, 0}));
}

// ---- deleting the statistics

struct WithRecords : Program {
  // Reports three records that differ only in the minute, then presets a flag and an interval that
  // the deletion changes, 1 to 0 and 10 to 500. With these start values a test can tell whether
  // the deletion ran.
  WithRecords() {
    for (int minute : {1, 2, 3}) Report(Frame(kResetRecordReport, {0, 24, 3, 15, 10, std::uint8_t(minute)}));
    main.Flags.SettingsRequestPending = 1;
    main.Timer1.SetInterval(10);
  }
};

TEST(DeleteStatisticsTest, AnsweredNoSendsNothingAndKeepsTheList) {
  WithRecords program;
  program.messages.answers = {false};
  program.main.BitBtn2.UserClick();
  EXPECT_EQ(program.messages.questions, std::vector<std::string>{"Удалить статистику перезагрузок?"});
  EXPECT_TRUE(program.device->writes.empty());
  EXPECT_EQ(program.main.TimeListBox.Count(), 3);
  EXPECT_EQ(program.main.Flags.SettingsRequestPending, 1);
}

// The list is emptied without waiting for the device, while the button stays until the device
// reports that the records are gone. The pending settings request is dropped and the timer goes
// back to 500.
TEST(DeleteStatisticsTest, AnsweredYesSendsTheCommandAndEmptiesTheListAtOnce) {
  WithRecords program;
  program.messages.answers = {true};
  program.main.BitBtn2.UserClick();
  EXPECT_EQ(program.Codes(), std::vector<Bytes>{kClearStatisticsCommand});
  EXPECT_EQ(program.main.TimeListBox.Count(), 0);
  EXPECT_TRUE(program.main.BitBtn2.Visible());  // until the device says the records are gone
  EXPECT_EQ(program.main.Flags.SettingsRequestPending, 0);
  EXPECT_EQ(program.main.Timer1.Interval(), 500);
}

// The watchdog disappears between the question and the answer yes, so its presence has to be
// checked after the dialog closes. A check made only before it would compose the command, and the
// buffer would change.
TEST(DeleteStatisticsTest, AWatchdogLostWhileAskingGetsNothing) {
  WithRecords program;
  const Bytes before = program.BufferedCode();
  program.messages.answers = {true};
  program.messages.whileOpen = [&] { program.LoseTheWatchdog(); };
  program.main.BitBtn2.UserClick();
  EXPECT_EQ(program.BufferedCode(), before);
  EXPECT_EQ(program.main.Timer1.Interval(), 10);
}

// ---- the ways out

// The conditions of each way out, and what it sends.
struct ExitConditions {
  bool watchdogInReboot;  // JvXPCheckbox3
  bool correctNotice;     // CheckBox7
  bool hold;
  bool present;
};

// Names the combination in a failure message; the loops run sixteen of them inside one test, which
// otherwise would not tell them apart.
std::string Describe(const ExitConditions& c) {
  return std::string("JvXPCheckbox3 ") + (c.watchdogInReboot ? "on" : "off") + ", CheckBox7 " +
         (c.correctNotice ? "on" : "off") + ", hold " + (c.hold ? "on" : "off") +
         (c.present ? ", present" : ", absent");
}

// Each bit of the counter is one condition, in the order of the fields, so 0 to 15 covers every
// combination once. For example, 11 is 1 + 2 + 8: both boxes on, no hold, watchdog present. It is
// the one combination that sends the notice at the end of the session.
std::vector<ExitConditions> AllConditions() {
  std::vector<ExitConditions> all;
  for (int bits = 0; bits < 16; ++bits) {
    all.push_back({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0});
  }
  return all;
}

// The program in the given state. An absent watchdog is one the program no longer
// counts as present while its object still takes writes, so that a write the handler
// should not have made would show.
void Prepare(Program& program, const ExitConditions& c) {
  program.main.JvXPCheckbox3.SetChecked(c.watchdogInReboot);
  program.main.CheckBox7.SetChecked(c.correctNotice);
  if (c.hold) program.HoldOn();
  program.main.Flags.DevicePresent = c.present ? 1 : 0;
  // Queued for the tray close, the one direct way out here that asks.
  program.messages.answers = {true};
}

TEST(ExitTest, EndOfTheSessionSendsTheNoticeOnlyWithBothBoxesNoHoldAndAWatchdog) {
  for (const auto& c : AllConditions()) {
    Program program;
    Prepare(program, c);
    program.main.WMShutdown();
    const bool sent = c.watchdogInReboot && c.correctNotice && !c.hold && c.present;
    EXPECT_EQ(program.Codes(), sent ? std::vector<Bytes>{kShutdownNotice} : std::vector<Bytes>{}) << Describe(c);
    EXPECT_TRUE(program.loop.terminated) << Describe(c);
  }
}

// JvXPCheckbox3 plays no part in this way out, so two combinations send the notice, 10 and 11,
// instead of one. The program ends and the window hides in all sixteen.
TEST(ExitTest, ClosingTheMainWindowSendsTheNoticeWithTheBoxNoHoldAndAWatchdog) {
  for (const auto& c : AllConditions()) {
    Program program;
    Prepare(program, c);
    program.main.MainForm.UserClose();
    const bool sent = c.correctNotice && !c.hold && c.present;
    EXPECT_EQ(program.Codes(), sent ? std::vector<Bytes>{kShutdownNotice} : std::vector<Bytes>{}) << Describe(c);
    EXPECT_TRUE(program.loop.terminated) << Describe(c);
    EXPECT_FALSE(program.main.MainForm.Visible());
  }
}

// Neither the boxes nor the hold matter here; presence alone decides. It changes the question's
// wording as well as the command, so the user is told beforehand that the watchdog will be
// disabled.
TEST(ExitTest, TheTrayCloseAnsweredYesSendsTheDisableCommandWithAWatchdog) {
  for (const auto& c : AllConditions()) {
    Program program;
    Prepare(program, c);
    program.main.N6.UserClick();
    EXPECT_EQ(program.messages.questions,
              std::vector<std::string>{c.present ? "Закрыть программу и отключить автоперезагрущик?."
                                                 : "Закрыть программу?"})
        << Describe(c);
    EXPECT_EQ(program.Codes(), c.present ? std::vector<Bytes>{kDisableCommand} : std::vector<Bytes>{})
        << Describe(c);
    EXPECT_TRUE(program.loop.terminated) << Describe(c);
  }
}

TEST(ExitTest, TheTrayCloseAnsweredNoChangesNothing) {
  for (bool present : {true, false}) {
    Program program;
    // With this box ticked and no hold, closing the window would send the notice to a present
    // watchdog, so a refused close that went that way would show in the writes.
    program.main.CheckBox7.SetChecked(true);
    program.main.Flags.DevicePresent = present ? 1 : 0;
    program.messages.answers = {false};
    program.main.N6.UserClick();
    EXPECT_EQ(program.messages.questions.size(), 1u);
    EXPECT_TRUE(program.device->writes.empty()) << present;
    EXPECT_FALSE(program.loop.terminated) << present;
    EXPECT_TRUE(program.main.MainForm.Visible());
  }
}

// The command is dropped because its target is gone, but the answer still ends the program.
TEST(ExitTest, AWatchdogLostWhileTheTrayAsksGetsNothingAndTheProgramEnds) {
  Program program;
  const Bytes before = program.BufferedCode();
  program.messages.answers = {true};
  program.messages.whileOpen = [&] { program.LoseTheWatchdog(); };
  program.main.N6.UserClick();
  EXPECT_EQ(program.BufferedCode(), before);
  EXPECT_TRUE(program.loop.terminated);
}

// Once a way out has asked the loop to end, no other runs before it has: whatever the
// toolkit does with the windows on its way out, one notice at most goes out.
TEST(ExitTest, EachWayOutSendsAtMostOneNotice) {
  using Way = void (*)(Program&);
  const std::vector<std::pair<const char*, Way>> ways = {
      {"session end", [](Program& p) { p.main.WMShutdown(); }},
      {"window closed", [](Program& p) { p.main.MainForm.UserClose(); }},
      {"tray close", [](Program& p) { p.main.N6.UserClick(); }},
      {"close request", [](Program& p) { p.Report(Frame(kCloseRequestReport)); }},
  };
  for (const auto& [first, firstWay] : ways) {
    Program program;
    // Combination 11, in which every way out has something to send, so a second one that got
    // through would add a code.
    Prepare(program, {true, true, false, true});
    // Two answers are queued although one question at most is expected. A second question would
    // then be answered yes and could go on to send, instead of stopping for want of an answer.
    program.messages.answers = {true, true};
    firstWay(program);
    // Runs all four ways again after the first, that one included. The question count below covers
    // the tray close too: once the program is ending it must not even ask.
    for (const auto& [then, thenWay] : ways) thenWay(program);
    EXPECT_EQ(program.Codes().size(), 1u) << first;
    EXPECT_EQ(program.messages.questions.size(), std::string(first) == "tray close" ? 1u : 0u) << first;
  }
}

// A dialog open when the session ends: the answer that comes afterwards does nothing.
TEST(ExitTest, TheSessionEndingWhileTheTrayAsksSendsOnlyItsNotice) {
  Program program;
  Prepare(program, {true, true, false, true});
  // The session ends inside the question, and the yes given afterwards would normally send the
  // disable command. Finding only the notice shows that the handler checks again whether the
  // program is already ending.
  program.messages.whileOpen = [&] { program.main.WMShutdown(); };
  program.main.N6.UserClick();
  EXPECT_EQ(program.Codes(), std::vector<Bytes>{kShutdownNotice});
}

// ---- saving the statistics

TEST(SaveStatisticsTest, TheDialogOffersTxtFilesAndCancellingWritesNothing) {
  // No file is queued in chosenFiles, which makes the dialog end as cancelled.
  Program program;
  program.main.BitBtn3.UserClick();
  EXPECT_EQ(program.messages.saveDialogs, (std::vector<platform::SaveFileDialog>{{"*.TXT", "", "*.TXT"}}));
  EXPECT_TRUE(program.textFiles.files.empty());
}

TEST(SaveStatisticsTest, WritesTheListAsItShowsWithOrWithoutAWatchdog) {
  WithRecords program;
  program.messages.chosenFiles = {"/home/user/stats.TXT"};
  // The watchdog goes before the save, so the text has to come from the list on the screen and not
  // from the device. The line added by hand is no reported record and must be written as well.
  program.LoseTheWatchdog();
  program.main.TimeListBox.Add("24г./март/15 дата /10 ч.5мин.");
  program.main.BitBtn3.UserClick();
  EXPECT_EQ(program.textFiles.files["/home/user/stats.TXT"], program.main.TimeListBox.Items());
  EXPECT_TRUE(program.messages.errors.empty());
}

// A file that can't be created must cost the user no records: the error is shown and the three
// lines stay for another try.
TEST(SaveStatisticsTest, AFileThatCannotBeCreatedShowsItsErrorAndKeepsTheList) {
  WithRecords program;
  program.textFiles.refused = "/etc/stats.TXT";
  program.messages.chosenFiles = {"/etc/stats.TXT"};
  program.main.BitBtn3.UserClick();
  EXPECT_EQ(program.messages.errors,
            std::vector<std::string>{"Cannot create file \"/etc/stats.TXT\": Permission denied"});
  EXPECT_EQ(program.main.TimeListBox.Count(), 3);
}

}  // namespace
