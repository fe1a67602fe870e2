/*
 * Runs the program's windows over a real KS.ini in a temporary folder, while the other services
 * are fakes, and checks what the start reads, what each control writes and what a refused write
 * leaves behind. Start() builds the windows, which read the file as they are built, so a test puts
 * the file in place first. OptionsOf() gathers controls and flags into one Options value, and
 * Section() spells the bytes that a write is expected to leave. An error that escapes a handler is
 * collected in the fake messages, where tests look for it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "FakeProgram.h"
#include "FakeSettings.h"
#include "FileSizeLimit.h"
#include "MadeLocale.h"
#include "TempFolder.h"
#include "platform/linux/files/IniFile.h"

namespace {

namespace fs = std::filesystem;

// The options as the controls and flags show them.
struct Options {
  // The initial values are the program's own defaults, so Options{} is what a start without a file
  // shows, and an expected value has to name only the differences.
  bool hide = false;
  bool startWithSession = false;
  bool hold = false;
  bool holdFlag = false;
  bool watch = false;
  // Kept apart from the box because the two can differ: checking the box from code leaves the flag
  // as it was.
  bool watchFlag = false;
  bool correctNotice = false;
  bool checkAtStart = false;
  bool checkAtStartEnabled = false;
  bool reboot = false;
  bool rebootEnabled = false;
  bool watchdogInReboot = false;
  bool countdownEnabled = false;
  // The index in the list, not minutes: 0 is the item "2 минуты", and -1 means that nothing is
  // selected.
  int countdown = 0;
  bool operator==(const Options&) const = default;
};

void PrintTo(const Options& o, std::ostream* out) {
  *out << "{hide " << o.hide << ", start " << o.startWithSession << ", hold " << o.hold << "/" << o.holdFlag
       << ", watch " << o.watch << "/" << o.watchFlag << ", notice " << o.correctNotice << ", check at start "
       << o.checkAtStart << (o.checkAtStartEnabled ? " enabled" : " disabled") << ", reboot " << o.reboot
       << (o.rebootEnabled ? " enabled" : " disabled") << ", watchdog in reboot " << o.watchdogInReboot
       << ", countdown " << o.countdown << (o.countdownEnabled ? " enabled" : " disabled") << "}";
}

Options OptionsOf(const TMainForm& m) {
  // Filled by position, so the order has to match the fields of Options; most are bool, and two
  // that changed places would still compile. The flags count as on only when they are exactly 1.
  return {m.CheckBox1.Checked(),     m.CheckBox2.Checked(),       m.CheckBox44.Checked(),
          m.Flags.HoldFlag == 1,     m.CheckBox5.Checked(),       m.Flags.AdapterWatchEnabled == 1,
          m.CheckBox7.Checked(),     m.JvXPCheckbox1.Checked(),   m.JvXPCheckbox1.Enabled(),
          m.JvXPCheckbox2.Checked(), m.JvXPCheckbox2.Enabled(),   m.JvXPCheckbox3.Checked(),
          m.ComboBox3.Enabled(),     m.ComboBox3.ItemIndex()};
}

std::string Section(const std::string& name, const std::string& value) {
  // The key is the same in all sections, for counts and dates too. The line ends are CR LF because
  // tests compare the file byte for byte.
  return "[" + name + "]\r\nCheckboxVal=" + value + "\r\n";
}

// The windows over test doubles, with the real settings file on disk: the executable
// sits in <temp>/bin, so the file is <temp>/bin/KS.ini while that folder is open.
class SettingsTest : public ::testing::Test {
 protected:
  // The executable's path is set after settings_ was built with it. That works because the place
  // of the file is looked up when it is needed, not when IniFiles is made.
  SettingsTest() {
    fs::create_directory(folder_ / "bin");
    fakes_.executable.path = folder_ / "bin/kestrune";
    base::SetUncaughtErrorDisplay([this](const std::string& message) { fakes_.messages.Error(message); });
  }
  // The display is shared by the whole process and holds this fixture's address, so it is taken
  // away before the members it writes to are destroyed.
  ~SettingsTest() override { base::SetUncaughtErrorDisplay({}); }

  // Starts the program, or starts it again: the file is read now.
  TMainForm& Start() {
    // The old windows go first; assigning alone would build the new ones while the old still exist
    // over the same services. References from an earlier Start() are dangling after this line.
    windows_.reset();
    windows_ = std::make_unique<fakes::FakeWindows>(services_);
    return main();
  }
  TMainForm& StartWith(const std::string& file) {
    WriteBytes(iniPath_, file);
    return Start();
  }
  TMainForm& main() { return windows_->main; }

  // Leaves the program no place to write: a file where each folder would be.
  void CloseEveryPlace() {
    // Call this after Start(), as it also deletes the settings file. A plain file where a folder
    // is needed stops root too, which permission bits would not.
    fs::remove_all(folder_ / "bin");
    WriteBytes(folder_ / "bin", "");
    WriteBytes(folder_ / "config", "");
  }
  // Where a control's write goes when the executable's folder does not take it. The folders on the
  // way need not exist, since the write creates them.
  std::string FallbackPath() const { return folder_ / "config/kestrune/KS.ini"; }

  // The order of these members matters: the paths and settings_ are built from folder_, services_
  // points to settings_, and windows_ uses the services. Being last, windows_ is destroyed first,
  // while all it refers to is still there.
  TempFolder folder_;
  std::string iniPath_ = folder_ / "bin/KS.ini";
  fakes::FakeServices fakes_;
  // Every write's outcome is waited for, however busy the machine: it is what these
  // tests look at.
  platform::linux_backend::IniFiles settings_{fakes_.executable, folder_ / "config", fakes_.loop,
                                              std::chrono::seconds(60)};
  Services services_ = fakes_.With({.settings = &settings_});
  std::unique_ptr<fakes::FakeWindows> windows_;
};

// ---- the start-up read

TEST_F(SettingsTest, WithoutAFileEveryOptionHasItsDefault) {
  TMainForm& m = Start();
  EXPECT_EQ(OptionsOf(m), Options{});
  EXPECT_EQ(m.ComboBox3.Items().at(m.ComboBox3.ItemIndex()), "2 минуты");
  EXPECT_EQ(m.SavedAdapterCount, 0);
  EXPECT_EQ(m.SavedAdapterDate, "отсутствует");
  EXPECT_EQ(m.IniPath, iniPath_);
  // The place is known from the start, but reading does not create the file.
  EXPECT_FALSE(fs::exists(iniPath_));
  EXPECT_TRUE(fakes_.autostart.calls.empty());
}

struct StartCase {
  std::string file;
  Options expected;
};

// A row's sections and their values, in the order of the file: "KS_hide_1".
std::string StartCaseName(const std::string& file) {
  std::string name;
  std::istringstream lines(file);
  for (std::string line; std::getline(lines, line);) {
    // getline cuts at the line feed and leaves the carriage return, which would otherwise go into
    // the test's name along with the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto equals = line.find('=');
    const std::string part = line.starts_with("[") ? line.substr(1, line.find(']') - 1)
                             : equals != std::string::npos ? test_names::CaseName(line.substr(equals + 1))
                                                           : std::string();
    if (!part.empty()) name += (name.empty() ? "" : "_") + part;
  }
  // The row with an empty file yields no parts, and GoogleTest does not accept an empty name.
  return name.empty() ? "Empty" : name;
}

void PrintTo(const StartCase& c, std::ostream* out) { *out << StartCaseName(c.file); }

class StartUpReadTest : public SettingsTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUpReadTest, RestoresTheControlsAndFlags) {
  EXPECT_EQ(OptionsOf(StartWith(GetParam().file)), GetParam().expected) << GetParam().file;
}

// Starts from the defaults and applies the change, so a row shows only what its file should alter.
Options With(const std::function<void(Options&)>& change) {
  Options options;
  change(options);
  return options;
}

// A check box is on for 1 and also for 2, while "true" is not a number and leaves the default. The
// countdown takes 8 as its last item, 9 and -1 select nothing, and "three" falls back to item 0.
// CH_Card also enables two further boxes, but not the countdown choice.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartUpReadTest,
    ::testing::Values(
        StartCase{"", {}},
        StartCase{Section("KS_hide", "1"), With([](Options& o) { o.hide = true; })},
        StartCase{Section("KS_Win_load", "1"), With([](Options& o) { o.startWithSession = true; })},
        StartCase{Section("KS_COMMUNICATION", "1"), With([](Options& o) { o.hold = o.holdFlag = true; })},
        StartCase{Section("CH_Card", "1"),
                  With([](Options& o) { o.watch = o.watchFlag = o.rebootEnabled = o.checkAtStartEnabled = true; })},
        StartCase{Section("Message_KS_Correct", "1"), With([](Options& o) { o.correctNotice = true; })},
        StartCase{Section("To_restart_the_PC_programmatically", "1"),
                  With([](Options& o) { o.reboot = o.countdownEnabled = true; })},
        StartCase{Section("To_use_KS_in_the_process_of_rebooting_the_PC", "1"),
                  With([](Options& o) { o.watchdogInReboot = true; })},
        StartCase{Section("Video_adapters_to_use_when_booting_PC", "1"),
                  With([](Options& o) { o.checkAtStart = true; })},
        StartCase{Section("CH_RESTART_ACTION_DEFINITION", "8"), With([](Options& o) { o.countdown = 8; })},
        StartCase{Section("CH_RESTART_ACTION_DEFINITION", "9"), With([](Options& o) { o.countdown = -1; })},
        StartCase{Section("CH_RESTART_ACTION_DEFINITION", "-1"), With([](Options& o) { o.countdown = -1; })},
        StartCase{Section("CH_RESTART_ACTION_DEFINITION", "three"), {}},
        StartCase{Section("KS_hide", "2"), With([](Options& o) { o.hide = true; })},
        StartCase{Section("KS_hide", "true"), {}},
        StartCase{"[ks_hide]\nCHECKBOXVAL=1\n[ch_card]\ncheckboxval=1\n",
                  With([](Options& o) {
                    // Both sections count although their names and keys are not in the case the
                    // writers use, and although the lines end in a line feed alone.
                    o.hide = o.watch = o.watchFlag = o.rebootEnabled = o.checkAtStartEnabled = true;
                  })}),
    [](const auto& info) { return StartCaseName(info.param.file); });

TEST_F(SettingsTest, RestoresTheStoredCountAndItsDate) {
  struct Case {
    std::string file;
    int count;
    std::string date;
  };
  // Count and date fall back separately. A missing or non-numeric count becomes 0; a missing date
  // gets the text for absent, but one that is present and empty stays empty. The third row holds
  // single-byte Cyrillic text, which arrives as UTF-8.
  for (const Case& c : {Case{Section("Video_card", "3") + Section("Video_card_Date", "15.03.2024"), 3, "15.03.2024"},
                        Case{Section("Video_card", "2") + Section("Video_card_Date", ""), 2, ""},
                        Case{Section("Video_card_Date", "15 \xec\xe0\xf0\xf2\xe0"), 0, "15 марта"},
                        Case{Section("Video_card", "many"), 0, "отсутствует"}}) {
    TMainForm& m = StartWith(c.file);
    EXPECT_EQ(m.SavedAdapterCount, c.count) << c.file;
    EXPECT_EQ(m.SavedAdapterDate, c.date) << c.file;
  }
}

TEST_F(SettingsTest, TheStartUpReadWritesNothingBack) {
  std::string file;
  // All eight boxes are on, so a handler that ran while its control was being restored would
  // rewrite the file or register autostart again.
  for (const char* section : {"KS_hide", "KS_Win_load", "KS_COMMUNICATION", "CH_Card", "Message_KS_Correct",
                              "To_restart_the_PC_programmatically", "To_use_KS_in_the_process_of_rebooting_the_PC",
                              "Video_adapters_to_use_when_booting_PC"}) {
    file += Section(section, "1");
  }
  file += Section("CH_RESTART_ACTION_DEFINITION", "4");
  StartWith(file);
  EXPECT_EQ(ReadBytes(iniPath_), file);
  EXPECT_TRUE(fakes_.autostart.calls.empty());
}

// ---- the writers

struct WriterCase {
  // The handler's name, which also becomes the name of the test.
  const char* writer;
  std::function<void(TMainForm&)> act;
  std::string section;
  std::string first;   // the value after acting once
  std::string second;  // and after acting again
};

void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.writer; }

// Each control that starts disabled is enabled first, as the program does once its
// conditions hold.
void Click(controls::CheckBox& box) {
  box.SetEnabled(true);
  box.UserClick();
}

class WriterTest : public SettingsTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(WriterTest, StoresItsControlTheMomentItChanges) {
  TMainForm& m = Start();
  GetParam().act(m);
  // The whole file is compared, so this shows too that no other section was written. The second
  // comparison shows that the value is replaced in place, not added again.
  EXPECT_EQ(ReadBytes(iniPath_), Section(GetParam().section, GetParam().first)) << GetParam().writer;
  GetParam().act(m);
  EXPECT_EQ(ReadBytes(iniPath_), Section(GetParam().section, GetParam().second)) << GetParam().writer;
  EXPECT_TRUE(fakes_.messages.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, WriterTest,
    ::testing::Values(
        WriterCase{"CheckBox1Click", [](TMainForm& m) { Click(m.CheckBox1); }, "KS_hide", "1", "0"},
        WriterCase{"CheckBox2Click", [](TMainForm& m) { Click(m.CheckBox2); }, "KS_Win_load", "1", "0"},
        WriterCase{"CheckBox4Click", [](TMainForm& m) { Click(m.CheckBox44); }, "KS_COMMUNICATION", "1", "0"},
        WriterCase{"CheckBox5Click", [](TMainForm& m) { Click(m.CheckBox5); }, "CH_Card", "1", "0"},
        WriterCase{"CheckBox7Click", [](TMainForm& m) { Click(m.CheckBox7); }, "Message_KS_Correct", "1", "0"},
        WriterCase{"JvXPCheckbox1Click", [](TMainForm& m) { Click(m.JvXPCheckbox1); },
                   "Video_adapters_to_use_when_booting_PC", "1", "0"},
        WriterCase{"JvXPCheckbox2Click", [](TMainForm& m) { Click(m.JvXPCheckbox2); },
                   "To_restart_the_PC_programmatically", "1", "0"},
        WriterCase{"JvXPCheckbox3Click", [](TMainForm& m) { Click(m.JvXPCheckbox3); },
                   "To_use_KS_in_the_process_of_rebooting_the_PC", "1", "0"},
        WriterCase{"ComboBox3Change",
                   [](TMainForm& m) {
                     m.ComboBox3.SetEnabled(true);
                     // The same act runs twice and has to change the choice each time: from the
                     // default 0 to 4, then back to 0.
                     m.ComboBox3.UserSelect(m.ComboBox3.ItemIndex() == 4 ? 0 : 4);
                   },
                   "CH_RESTART_ACTION_DEFINITION", "4", "0"}),
    [](const auto& info) { return std::string(info.param.writer); });

TEST_F(SettingsTest, TheHoldBoxSetsTheHoldFlag) {
  TMainForm& m = Start();
  Click(m.CheckBox44);
  EXPECT_EQ(m.Flags.HoldFlag, 1);
  Click(m.CheckBox44);
  EXPECT_EQ(m.Flags.HoldFlag, 0);
}

TEST_F(SettingsTest, TheWatchBoxEnablesItsOptionsAndTheWatch) {
  TMainForm& m = Start();
  m.CheckBox5.UserClick();
  // A click enables the countdown choice as well, which the start-up read of CH_Card alone does
  // not do.
  EXPECT_EQ(OptionsOf(m), With([](Options& o) {
              o.watch = o.watchFlag = o.checkAtStartEnabled = o.rebootEnabled = o.countdownEnabled = true;
            }));
  m.CheckBox5.UserClick();
  EXPECT_EQ(OptionsOf(m), Options{});
}

TEST_F(SettingsTest, OtherWatchOptionsCopyTheWatchBoxIntoTheWatch) {
  const std::vector<std::function<void(TMainForm&)>> acts = {
      [](TMainForm& m) { Click(m.CheckBox7); }, [](TMainForm& m) { Click(m.JvXPCheckbox1); },
      [](TMainForm& m) {
        m.ComboBox3.SetEnabled(true);
        m.ComboBox3.UserSelect(2);
      }};
  for (const auto& act : acts) {
    TMainForm& m = Start();
    m.CheckBox5.SetChecked(true);  // from code: the watch itself stays off
    // The file stays from one round to the next, so this also shows that the act before did not
    // store the watch as on; the new start would have read it.
    ASSERT_EQ(m.Flags.AdapterWatchEnabled, 0);
    act(m);
    EXPECT_EQ(m.Flags.AdapterWatchEnabled, 1);
  }
}

TEST_F(SettingsTest, TheRebootBoxEnablesTheCountdownChoiceAfterStoring) {
  TMainForm& m = Start();
  // That the choice is enabled only after the write can be seen when the write fails, which the
  // tests of refused writes do.
  Click(m.JvXPCheckbox2);
  EXPECT_TRUE(m.ComboBox3.Enabled());
  Click(m.JvXPCheckbox2);
  EXPECT_FALSE(m.ComboBox3.Enabled());
}

TEST_F(SettingsTest, TheAutostartBoxRegistersBeforeStoring) {
  // What the file holds at the moment autostart is asked.
  struct Recording : fakes::FakeAutostart {
    void SetAutostart(const std::string& name, bool enable) override {
      FakeAutostart::SetAutostart(name, enable);
      // Read inside the call, because afterwards the file would already hold the new value. A file
      // that does not exist yet reads as empty.
      fileAtCall.push_back(ReadBytes(iniPath));
    }
    std::string iniPath;
    std::vector<std::string> fileAtCall;
  } recording;
  recording.iniPath = iniPath_;
  // The fixture's services_ hold the plain fake, so this test builds its own services and windows.
  // The recording is declared before them and so outlives them.
  Services services = fakes_.With({.settings = &settings_, .autostart = &recording});
  fakes::FakeWindows windows(services);

  windows.main.CheckBox2.UserClick();
  windows.main.CheckBox2.UserClick();
  ASSERT_EQ(recording.calls.size(), 2u);
  EXPECT_EQ(recording.calls[0].name, fakes_.executable.path);
  EXPECT_TRUE(recording.calls[0].enable);
  EXPECT_EQ(recording.calls[1].name, fakes_.executable.path);
  EXPECT_FALSE(recording.calls[1].enable);
  // The second call still sees the 1 of the first click, not the 0 that this click is about to
  // store: registering comes before storing.
  EXPECT_EQ(recording.fileAtCall, (std::vector<std::string>{"", Section("KS_Win_load", "1")}));
  EXPECT_EQ(ReadBytes(iniPath_), Section("KS_Win_load", "0"));
}

TEST_F(SettingsTest, ALongExecutablePathNamesAutostartByItsFirst255Characters) {
  // Two folder names of 200 characters bring the path past 255 while each name alone stays within
  // the usual limit. The folders are not created, as only the name handed to autostart is looked
  // at.
  fakes_.executable.path = folder_ / (std::string(200, 'd') + "/" + std::string(200, 'e') + "/kestrune");
  Start().CheckBox2.UserClick();
  ASSERT_EQ(fakes_.autostart.calls.size(), 1u);
  EXPECT_EQ(fakes_.autostart.calls[0].name, fakes_.executable.path.substr(0, 255));
}

TEST_F(SettingsTest, WritersFindThePlaceAfreshButTheCountUsesTheStartUpPlace) {
  TMainForm& m = Start();
  fs::create_directory(folder_ / "moved");
  fakes_.executable.path = folder_ / "moved/kestrune";
  // The count is saved first because its place is the one remembered in IniPath, and the click on
  // CheckBox1 below moves IniPath to the new folder.
  m.BitBtn5.SetEnabled(true);
  m.BitBtn5.UserClick();
  EXPECT_TRUE(fs::exists(iniPath_));
  EXPECT_FALSE(fs::exists(folder_ / "moved/KS.ini"));

  m.CheckBox1.UserClick();
  EXPECT_EQ(m.IniPath, folder_ / "moved/KS.ini");
  EXPECT_EQ(ReadBytes(folder_ / "moved/KS.ini"), Section("KS_hide", "1"));
}

// Dates follow the user's locale; the tests pick one.
class ScopedTimeLocale {
 public:
  // A null name only asks for the current locale. The answer is copied because the next setlocale
  // call may overwrite the text it points to.
  explicit ScopedTimeLocale(const char* name) : saved_(std::setlocale(LC_TIME, nullptr)) {
    // A name the system does not have leaves the locale unchanged, so the test can ask available()
    // and the destructor is still right.
    available_ = std::setlocale(LC_TIME, name) != nullptr;
  }
  ~ScopedTimeLocale() { std::setlocale(LC_TIME, saved_.c_str()); }
  bool available() const { return available_; }

 private:
  std::string saved_;
  bool available_ = false;
};

TEST_F(SettingsTest, SavingTheCountStoresItWithTodaysDate) {
  // The short date of the "C" locale is month/day/year with two digits each, which makes the
  // expected text the same on every machine.
  ScopedTimeLocale locale("C");
  TMainForm& m = Start();
  m.AdapterCount = 2;
  fakes_.clock.now = {2024, 3, 15, 23, 59, 59};
  m.BitBtn5.SetEnabled(true);
  m.BitBtn5.UserClick();
  EXPECT_EQ(ReadBytes(iniPath_), Section("Video_card", "2") + Section("Video_card_Date", "03/15/24"));
  EXPECT_EQ(m.SavedAdapterCount, 2);
  EXPECT_EQ(m.SavedAdapterDate, "03/15/24");
  EXPECT_EQ(m.StaticText1.Caption(), "Найдено 2");
  EXPECT_EQ(m.StaticText3.Caption(), "Последняя запись 03/15/24  видеоадаптеры = 2");
  EXPECT_FALSE(m.BitBtn5.Enabled());

  m.AdapterCount = -1;
  // The save before disabled the button, so it is enabled again for the second one.
  m.BitBtn5.SetEnabled(true);
  m.BitBtn5.UserClick();
  EXPECT_EQ(m.StaticText1.Caption(), "Найдено -1");
  EXPECT_EQ(m.StaticText3.Caption(), "Последняя запись 03/15/24  видеоадаптеры = -1");
}

TEST_F(SettingsTest, TheDateTakesTheShortFormOfARussianLocale) {
  MadeLocale russian("ru_RU", "UTF-8");
  // A machine where the locale cannot be made skips the test. One that was made but cannot be
  // selected is a failure, hence the assertion after it.
  if (!russian.made()) GTEST_SKIP() << russian.why();
  ScopedTimeLocale locale(russian.name().c_str());
  ASSERT_TRUE(locale.available()) << russian.name();
  TMainForm& m = Start();
  // Day and month differ and both need a leading zero, so a swapped order or a missing zero would
  // show in 05.03.2024.
  fakes_.clock.now = {2024, 3, 5, 10, 0, 0};
  m.BitBtn5.SetEnabled(true);
  m.BitBtn5.UserClick();
  EXPECT_EQ(m.SavedAdapterDate, "05.03.2024");
}

// ---- refused writes

TEST_F(SettingsTest, ARefusedWriteReachesTheErrorDisplayAndTheProgramGoesOn) {
  // The program starts while its folder is still there, so only the writes meet the blocked
  // places.
  TMainForm& m = Start();
  CloseEveryPlace();
  m.CheckBox1.UserClick();
  // The message names the fallback, the last place tried after the executable's folder. The box
  // keeps the user's choice although it was not stored.
  EXPECT_EQ(fakes_.messages.errors, std::vector<std::string>{"Unable to write to " + FallbackPath()});
  EXPECT_TRUE(m.CheckBox1.Checked());

  // The error leaves the handler at the write, so what the handler did earlier remains and what
  // would follow does not happen. The flag is set before the write, and the countdown choice would
  // be enabled after it.
  Click(m.CheckBox44);  // the step before the write stays done
  EXPECT_EQ(m.Flags.HoldFlag, 1);
  Click(m.JvXPCheckbox2);  // the step after it is skipped
  EXPECT_FALSE(m.ComboBox3.Enabled());
  EXPECT_EQ(fakes_.messages.errors.size(), 3u);

  // Only the fallback becomes free again; a file still stands in place of bin. The refused values
  // are not made up for later: the new file holds just this click, which unchecks the box and so
  // stores 0.
  fs::remove(folder_ / "config");
  m.CheckBox1.UserClick();
  EXPECT_EQ(ReadBytes(FallbackPath()), Section("KS_hide", "0"));
  EXPECT_EQ(fakes_.messages.errors.size(), 3u);
}

TEST_F(SettingsTest, ARefusedCountKeepsTheButtonAndTheTexts) {
  TMainForm& m = Start();
  CloseEveryPlace();
  m.AdapterCount = 3;
  m.BitBtn5.SetEnabled(true);
  m.BitBtn5.UserClick();
  // Unlike the options, the count stays with the place found at the start and does not go on to
  // the fallback, so the message names that path.
  EXPECT_EQ(fakes_.messages.errors, std::vector<std::string>{"Unable to write to " + iniPath_});
  // The count is taken over before the write, the date and the texts only after it. The button
  // stays enabled, so the user can try again.
  EXPECT_EQ(m.SavedAdapterCount, 3);
  EXPECT_EQ(m.SavedAdapterDate, "отсутствует");
  // As the start-up wrote them.
  EXPECT_EQ(m.StaticText1.Caption(), "Найдено -1");
  EXPECT_EQ(m.StaticText3.Caption(), "Последняя запись отсутствует");
  EXPECT_TRUE(m.BitBtn5.Enabled());
}

// A write the system refuses halfway (the file-size limit holds for root as well): the
// file that was there comes through byte for byte.
TEST_F(SettingsTest, ARefusedWriteLosesNothingElse) {
  // The comment line and the foreign section are there to show that a failed write spares what the
  // program did not put in the file itself.
  const std::string file = "; by hand\r\n\r\n" + Section("CH_Card", "1") + "[Mine]\r\nnote=keep\r\n";
  TMainForm& m = StartWith(file);
  {
    // The limit is the size of the present file, so a new one with a KS_hide section added passes
    // it and breaks off partway. The block ends the limit before the checks below run.
    FileSizeLimit limit(file.size());
    ASSERT_TRUE(limit.Active());
    m.CheckBox1.UserClick();
  }

  EXPECT_EQ(fakes_.messages.errors, std::vector<std::string>{"Unable to write to " + iniPath_});
  EXPECT_EQ(ReadBytes(iniPath_), file);
  // KS.ini is the only entry in the folder: the broken-off write left no partial file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "bin"), fs::directory_iterator()), 1);
  EXPECT_TRUE(m.CheckBox1.Checked());
}

// ---- across a restart

TEST_F(SettingsTest, OptionsSetByTheUserComeBackAfterARestart) {
  TMainForm& first = Start();
  first.CheckBox1.UserClick();
  // This click comes before the next three because it enables the controls they use.
  first.CheckBox5.UserClick();
  first.JvXPCheckbox2.UserClick();
  first.ComboBox3.UserSelect(3);
  first.JvXPCheckbox1.UserClick();
  // Taken before the restart, which destroys the windows that first refers to.
  const Options chosen = OptionsOf(first);

  EXPECT_EQ(OptionsOf(Start()), chosen);
  // Checks the choice against fixed values too; otherwise clicks without effect would pass, with
  // defaults equal before and after.
  EXPECT_EQ(chosen, With([](Options& o) {
              o.hide = o.watch = o.watchFlag = o.reboot = o.rebootEnabled = o.checkAtStart = o.checkAtStartEnabled =
                  o.countdownEnabled = true;
              o.countdown = 3;
            }));
}

}  // namespace
