#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Contacts.h"
#include "FakeProgram.h"

namespace {

constexpr char kOptionKey[] = "CheckboxVal";

// The windows made over services whose settings file holds the given options.
struct Startup : fakes::FakeServices {
  // The loop runs (the first enumeration with it) unless told otherwise.
  explicit Startup(const fakes::FakeSettingsFiles::Values& stored = {}, bool runLoop = true) {
    settings.values = stored;
    windows = std::make_unique<fakes::FakeWindows>(services);
    if (runLoop) loop.RunPosted();
    base::SetUncaughtErrorDisplay([this](const std::string& message) { messages.Error(message); });
  }
  ~Startup() { base::SetUncaughtErrorDisplay({}); }
  TMainForm& Main() { return windows->main; }
  std::unique_ptr<fakes::FakeWindows> windows;
};

const fakes::FakeSettingsFiles::Values kStartHidden{{{"KS_hide", kOptionKey}, "1"}};

TEST(StartupTest, WithoutASettingsFileTheWindowStartsShownWithTheVersionInTheHeader) {
  Startup program({}, false);
  TMainForm& m = program.Main();
  EXPECT_TRUE(m.MainForm.Visible());
  EXPECT_EQ(m.JvXPBar2.Caption(), "Версия программы 3.5.3.0");
  EXPECT_EQ(m.Flags.StatisticsRequestPending, 1);
  EXPECT_FALSE(m.MainForm.HasCloseCommand());
  EXPECT_EQ(m.JvTrayIcon1.Hint(), "Pellomar");
  EXPECT_TRUE(m.JvTrayIcon1.Visible());
  EXPECT_EQ(m.JvTrayIcon1.ImageIndex(), controls::TrayIcon::kProgramIcon);
  EXPECT_EQ(m.SavedAdapterDate, "отсутствует");
  EXPECT_FALSE(m.BitBtn5.Enabled());
  EXPECT_FALSE(m.JvPageList1.Visible());
  // Nothing goes back to the file at start.
  EXPECT_TRUE(program.settings.values.empty());

  // The first enumeration, once the loop runs, sets the tray's own icons.
  program.loop.RunPosted();
  EXPECT_EQ(m.JvTrayIcon1.ImageIndex(), 0);
}

TEST(StartupTest, StartingHiddenLeavesOnlyTheTrayIconAndDoubleClicksToggleTheWindow) {
  Startup program(kStartHidden);
  TMainForm& m = program.Main();
  EXPECT_FALSE(m.MainForm.Visible());
  EXPECT_TRUE(m.CheckBox1.Checked());
  EXPECT_EQ(m.JvXPBar2.Caption(), "Версия программы 3.5.3.0");
  EXPECT_TRUE(m.JvTrayIcon1.Visible());

  m.JvTrayIcon1.UserDoubleClick();
  EXPECT_TRUE(m.MainForm.Visible());
  m.JvTrayIcon1.UserDoubleClick();
  EXPECT_FALSE(m.MainForm.Visible());
  // Hiding is no setting.
  EXPECT_EQ(program.settings.values, kStartHidden);
}

TEST(StartupTest, MinimisingHidesToTheTrayAndTheMenuBringsTheWindowBack) {
  Startup program;
  TMainForm& m = program.Main();
  m.JvTrayIcon1.HideApplication();  // what the view does when the user minimises
  EXPECT_FALSE(m.MainForm.Visible());
  m.N5.UserClick();
  EXPECT_TRUE(m.MainForm.Visible());
  m.N5.UserClick();
  EXPECT_FALSE(m.MainForm.Visible());
}

TEST(StartupTest, ShowOrHideMakesTheChoosersSelectedWatchdogCurrentAgain) {
  Startup program;
  auto first = program.hid.Plug("HID KESTRUNE");
  auto second = program.hid.Plug("HID KESTRUNE");
  program.hid.Change();
  THID& chooser = program.windows->chooser;
  ASSERT_EQ(chooser.DevListBox.Count(), 2);
  const std::shared_ptr<platform::HidDevice> selected = chooser.DevListBox.ItemData().at(1);
  chooser.DevListBox.SetItemIndex(1);
  ASSERT_NE(program.windows->state.CurrentDevice, selected);

  program.Main().N5.UserClick();
  EXPECT_FALSE(program.Main().MainForm.Visible());
  EXPECT_EQ(program.windows->state.CurrentDevice, selected);
}

TEST(StartupTest, ShowOrHideWithAnEmptyChooserLeavesTheCurrentDevice) {
  Startup program;
  ASSERT_EQ(program.windows->chooser.DevListBox.Count(), 0);
  program.windows->state.CurrentDevice = std::make_shared<fakes::FakeHidDevice>(program.hid.Plug("HID KESTRUNE"));
  const auto before = program.windows->state.CurrentDevice;
  program.Main().N5.UserClick();
  EXPECT_FALSE(program.Main().MainForm.Visible());
  EXPECT_EQ(program.windows->state.CurrentDevice, before);
}

// ---- a desktop without a tray

TEST(StartupTest, WithoutATrayTheWindowStaysShownAlsoWhenTheOptionsSayHidden) {
  for (const bool startHidden : {false, true}) {
    SCOPED_TRACE(startHidden ? "KS_hide" : "shown");
    Startup program(startHidden ? kStartHidden : fakes::FakeSettingsFiles::Values{});
    TMainForm& m = program.Main();
    m.JvTrayIcon1.ReportHost(false);
    // A hidden start gives the tray its while first.
    EXPECT_EQ(m.MainForm.Visible(), !startHidden);
    program.loop.Advance(TMainForm::kTrayWaitAtHiddenStart);
    EXPECT_TRUE(m.MainForm.Visible());
    // Minimising leaves it on the taskbar.
    m.JvTrayIcon1.HideApplication();
    EXPECT_TRUE(m.MainForm.Visible());
  }
}

TEST(StartupTest, ATrayThatAppearsLaterIsUsedFromThenOn) {
  Startup program(kStartHidden);
  TMainForm& m = program.Main();
  m.JvTrayIcon1.ReportHost(false);
  program.loop.Advance(TMainForm::kTrayWaitAtHiddenStart);
  ASSERT_TRUE(m.MainForm.Visible());

  m.JvTrayIcon1.ReportHost(true);
  EXPECT_TRUE(m.MainForm.Visible()) << "the tray's coming does not take the window away";
  m.JvTrayIcon1.HideApplication();
  EXPECT_FALSE(m.MainForm.Visible());
  m.JvTrayIcon1.UserDoubleClick();
  EXPECT_TRUE(m.MainForm.Visible());
}

TEST(StartupTest, ATrayThatGoesAwayGivesTheHiddenWindowBack) {
  Startup program(kStartHidden);
  TMainForm& m = program.Main();
  program.loop.Advance(TMainForm::kTrayWaitAtHiddenStart);
  ASSERT_FALSE(m.MainForm.Visible());
  m.JvTrayIcon1.ReportHost(false);
  EXPECT_TRUE(m.MainForm.Visible());
}

// Autostart at logon: the panel with its tray often comes seconds after the programs.
TEST(StartupTest, AHiddenStartWaitsForATrayThatComesWithinTenSeconds) {
  Startup program(kStartHidden);
  TMainForm& m = program.Main();
  m.JvTrayIcon1.ReportHost(false);
  program.loop.Advance(TMainForm::kTrayWaitAtHiddenStart - std::chrono::milliseconds(1));
  EXPECT_FALSE(m.MainForm.Visible());
  m.JvTrayIcon1.ReportHost(true);
  program.loop.Advance(TMainForm::kTrayWaitAtHiddenStart);
  EXPECT_FALSE(m.MainForm.Visible()) << "the wait is over once the tray came";
  m.JvTrayIcon1.UserDoubleClick();
  EXPECT_TRUE(m.MainForm.Visible());
  // A tray lost later gives a hidden window back at once, as always.
  m.JvTrayIcon1.HideApplication();
  m.JvTrayIcon1.ReportHost(false);
  EXPECT_TRUE(m.MainForm.Visible());
}

// ---- links and contact texts

struct LinkCase {
  const char* name;
  controls::Image TMainForm::*picture;
  const char* url;
};

class LinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkTest, ADoubleClickOpensItsPageAndChangesNothingElse) {
  Startup program;
  TMainForm& m = program.Main();
  (m.*GetParam().picture).UserDoubleClick();
  EXPECT_EQ(program.desktop.opened, std::vector<std::string>{GetParam().url});
  EXPECT_TRUE(program.desktop.clipboard.empty());
  EXPECT_FALSE(m.JvPageList1.Visible());
}

INSTANTIATE_TEST_SUITE_P(Pictures, LinkTest,
                         ::testing::Values(LinkCase{"VendorSite", &TMainForm::Image3, VendorSiteUrl},
                                           LinkCase{"OfficeMap", &TMainForm::Image8, OfficeMapUrl},
                                           LinkCase{"OfficePicture", &TMainForm::Image2, OfficeMapUrl}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ContactCase {
  const char* name;
  controls::MenuItem TMainForm::*item;
  const char* text;
};

class ContactTest : public ::testing::TestWithParam<ContactCase> {};

TEST_P(ContactTest, CopyingPutsTheTextOnTheClipboardInPlaceOfWhatWasThere) {
  Startup program;
  program.desktop.clipboard = "older text";
  (program.Main().*GetParam().item).UserClick();
  EXPECT_EQ(program.desktop.clipboard, GetParam().text);
  EXPECT_TRUE(program.messages.errors.empty());
}

TEST_P(ContactTest, AClipboardThatCannotBeSetShowsTheErrorAndKeepsItsText) {
  Startup program;
  program.desktop.clipboard = "older text";
  program.desktop.clipboardLocked = true;
  (program.Main().*GetParam().item).UserClick();
  EXPECT_EQ(program.desktop.clipboard, "older text");
  EXPECT_EQ(program.messages.errors, std::vector<std::string>{"Cannot open clipboard"});
}

INSTANTIATE_TEST_SUITE_P(Menus, ContactTest,
                         ::testing::Values(ContactCase{"SupportEmail", &TMainForm::N1, SupportEmailText},
                                           ContactCase{"MessengerNumber1", &TMainForm::N2, MessengerNumber1},
                                           ContactCase{"MessengerNumber2", &TMainForm::N3, MessengerNumber2},
                                           ContactCase{"MessengerLogin", &TMainForm::N4, MessengerLogin}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContactTextsTest, TheSupportAddressIsFramedByTwoBarsAndTheNumbersHaveNineDigits) {
  const std::string email = SupportEmailText;
  ASSERT_GE(email.size(), 3u);
  EXPECT_EQ(email.front(), '|');
  EXPECT_EQ(email.back(), '|');
  EXPECT_EQ(email.find(' '), std::string::npos);
  for (const std::string number : {MessengerNumber1, MessengerNumber2}) {
    EXPECT_EQ(number.size(), 9u) << number;
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
  }
}

}  // namespace
