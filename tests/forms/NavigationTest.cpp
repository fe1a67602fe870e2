/*
 * Works the main window's three collapsible bars as a user would and checks the page shown, the
 * marked items and the requests sent to the device. The bars share one page list, JvPageList1:
 * expanding a bar shows its first page there and collapses the bar that was open. Opening a device
 * page raises a request that is written when Timer1 next fires, so tests navigate first and call
 * TickCodes after. Each test starts with one watchdog connected and its first requests already
 * sent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Contacts.h"
#include "FakeProgram.h"
#include "WatchdogCodes.h"

namespace {

using namespace watchdog_codes;
using Bar = controls::TaskPaneBar;

// A program with one connected watchdog and an empty write record, so the codes a test sees come
// from its own navigation or from the heartbeat.
struct Navigation : fakes::FakeProgram {
  // The order matters: the posted enumeration runs before the plug, the notice then finds the
  // device, and the tick sends the requests that the notice raised. Without that tick they would
  // turn up in the first TickCodes of a test.
  Navigation() {
    loop.RunPosted();
    watchdog = hid.Plug("HID KESTRUNE");
    hid.Change();
    main.Timer1.Fire();  // the first contact's requests are out of the way
    watchdog->writes.clear();
  }
  // The marks in item order. A bar in its reset state gives true for the first item and false for
  // the rest.
  static std::vector<bool> Marks(const Bar& bar) {
    std::vector<bool> marks;
    for (const auto& item : bar.Items()) marks.push_back(item.checked);
    return marks;
  }
  // Fires one tick, then takes and clears the writes. A heartbeat ends the list on each tick with
  // a device, after any request that was pending.
  std::vector<std::vector<std::uint8_t>> TickCodes() {
    main.Timer1.Fire();
    std::vector<std::vector<std::uint8_t>> codes;
    // Bytes 1 to 3 hold the code; the first byte is left out, and so is whatever follows.
    for (const auto& w : watchdog->writes) codes.push_back({w.begin() + 1, w.begin() + 4});
    watchdog->writes.clear();
    return codes;
  }
  // Returned as a pointer so that tests compare which page object is active, not its name or
  // contents.
  const controls::Page* Active() const { return main.JvPageList1.ActivePage(); }
  std::shared_ptr<fakes::PluggedDevice> watchdog;
};


TEST(NavigationTest, ExpandingABarShowsItsFirstPage) {
  struct Case {
    Bar TMainForm::*bar;
    controls::Page TMainForm::*page;
  };
  for (const Case& c : {Case{&TMainForm::dxWinXPBar1, &TMainForm::pgStatisticKS},
                        Case{&TMainForm::JvXPBar2, &TMainForm::pgPing_Prog},
                        Case{&TMainForm::dxWinXPBar3, &TMainForm::pgHelpPage1}}) {
    // Each case needs its own program, since a bar left open by the previous case would already
    // have the page list shown.
    Navigation program;
    EXPECT_FALSE(program.main.JvPageList1.Visible());
    (program.main.*c.bar).UserToggle();
    EXPECT_TRUE(program.main.JvPageList1.Visible()) << (program.main.*c.bar).Name();
    EXPECT_EQ(program.Active(), &(program.main.*c.page)) << (program.main.*c.bar).Name();
    EXPECT_EQ(Navigation::Marks(program.main.*c.bar).front(), true);
  }
}

TEST(NavigationTest, ExpandingAnotherBarCollapsesTheFirstAndKeepsThePageListShown) {
  Navigation program;
  program.main.dxWinXPBar1.UserToggle();
  // Moves the mark off the first item, which makes the reset checked after the automatic collapse
  // visible.
  program.main.dxWinXPBar1.UserClickItem(1);
  EXPECT_EQ(Navigation::Marks(program.main.dxWinXPBar1), (std::vector<bool>{false, true, false}));

  program.main.JvXPBar2.UserToggle();
  EXPECT_TRUE(program.main.dxWinXPBar1.Collapsed());
  // A collapse caused by opening another bar resets the marks just as one made by the user does.
  EXPECT_EQ(Navigation::Marks(program.main.dxWinXPBar1), (std::vector<bool>{true, false, false}));
  // The first bar's collapse must not hide the page list here, because the second bar is now using
  // it.
  EXPECT_TRUE(program.main.JvPageList1.Visible());
  EXPECT_EQ(program.Active(), &program.main.pgPing_Prog);
  EXPECT_EQ(Navigation::Marks(program.main.JvXPBar2), (std::vector<bool>{true, false, false, false}));

  program.main.dxWinXPBar3.UserToggle();
  EXPECT_TRUE(program.main.JvXPBar2.Collapsed());
  EXPECT_EQ(program.Active(), &program.main.pgHelpPage1);
  EXPECT_TRUE(program.main.JvPageList1.Visible());
}

TEST(NavigationTest, CollapsingTheExpandedBarHidesThePageListAndResetsItsMarks) {
  for (Bar TMainForm::*bar : {&TMainForm::dxWinXPBar1, &TMainForm::JvXPBar2, &TMainForm::dxWinXPBar3}) {
    Navigation program;
    Bar& expanded = program.main.*bar;
    expanded.UserToggle();
    // Index 2 exists in all three bars, so the same steps serve each of them.
    expanded.UserClickItem(2);
    // The second toggle closes the bar. No other bar is open to take over the page list, so it is
    // hidden.
    expanded.UserToggle();
    EXPECT_FALSE(program.main.JvPageList1.Visible()) << expanded.Name();
    EXPECT_TRUE(expanded.Collapsed());
    EXPECT_TRUE(Navigation::Marks(expanded).front()) << expanded.Name();
    EXPECT_FALSE(Navigation::Marks(expanded)[2]) << expanded.Name();
  }
}

TEST(NavigationTest, ItemsSwitchPagesAndMarkOnlyThemselves) {
  struct Case {
    Bar TMainForm::*bar;
    std::size_t item;
    controls::Page TMainForm::*page;
  };
  // Two items are left out because they switch no page: item 2 of dxWinXPBar1 opens the chooser
  // and item 3 of JvXPBar2 opens the update page. Both have their own tests.
  const std::vector<Case> cases = {
      {&TMainForm::dxWinXPBar1, 0, &TMainForm::pgStatisticKS}, {&TMainForm::dxWinXPBar1, 1, &TMainForm::pgSettings_KS},
      {&TMainForm::JvXPBar2, 0, &TMainForm::pgPing_Prog},      {&TMainForm::JvXPBar2, 1, &TMainForm::pgVideoAdapter_Prog},
      {&TMainForm::JvXPBar2, 2, &TMainForm::pgSettings_Prog},  {&TMainForm::dxWinXPBar3, 0, &TMainForm::pgHelpPage1},
      {&TMainForm::dxWinXPBar3, 1, &TMainForm::pgHelpPage2},   {&TMainForm::dxWinXPBar3, 2, &TMainForm::pgHelpPage3},
  };
  for (const Case& c : cases) {
    Navigation program;
    Bar& bar = program.main.*c.bar;
    bar.UserToggle();
    // For item 0 the page is already active from the expansion; the click must leave page and mark
    // as they are.
    bar.UserClickItem(c.item);
    EXPECT_EQ(program.Active(), &(program.main.*c.page)) << bar.Name() << " " << c.item;
    EXPECT_TRUE(program.main.JvPageList1.Visible());
    EXPECT_FALSE(bar.Collapsed());
    const auto marks = Navigation::Marks(bar);
    for (std::size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(marks[i], i == c.item) << bar.Name() << " " << i;
  }
}

TEST(NavigationTest, TheStatisticsPageAsksForTheRecordsAfreshEachTime) {
  Navigation program;
  // Put in by hand to stand for records from an earlier request; opening the page has to clear
  // them or the new ones would be listed after them.
  program.main.TimeListBox.Add("old record");
  program.main.dxWinXPBar1.UserToggle();
  EXPECT_EQ(program.main.TimeListBox.Count(), 0);
  EXPECT_EQ(program.TickCodes(), (std::vector<std::vector<std::uint8_t>>{kStatisticsRequest, kHeartbeat}));

  program.main.TimeListBox.Add("old record");
  // The statistics page is already active, yet clicking its item clears the list and asks again.
  program.main.dxWinXPBar1.UserClickItem(0);
  EXPECT_EQ(program.main.TimeListBox.Count(), 0);
  EXPECT_EQ(program.TickCodes(), (std::vector<std::vector<std::uint8_t>>{kStatisticsRequest, kHeartbeat}));
  // Unlike a device change, navigation doesn't shorten the interval; the request waits for the
  // ordinary tick.
  EXPECT_EQ(program.main.Timer1.Interval(), 500);
}

TEST(NavigationTest, TheDeviceSettingsPageAsksForTheSettings) {
  Navigation program;
  program.main.dxWinXPBar1.UserToggle();
  // Expanding opens the statistics page and raises its request. This tick sends it, so the next
  // one shows what the settings item alone adds.
  program.TickCodes();
  program.main.dxWinXPBar1.UserClickItem(1);
  EXPECT_EQ(program.TickCodes(), (std::vector<std::vector<std::uint8_t>>{kSettingsRequest, kHeartbeat}));
}

TEST(NavigationTest, DeviceListItemOpensTheChooserAndLeavesThePage) {
  Navigation program;
  // A second watchdog makes the device list item visible. The notice has to come before the
  // toggle, as it would collapse the open bar.
  auto second = program.hid.Plug("HID KESTRUNE");
  program.hid.Change();
  program.main.dxWinXPBar1.UserToggle();
  program.main.dxWinXPBar1.UserClickItem(1);
  program.main.dxWinXPBar1.UserClickItem(2);
  EXPECT_TRUE(program.chooser.HID.Visible());
  // The mark moves to the device list item while the page behind stays on the settings.
  EXPECT_EQ(program.Active(), &program.main.pgSettings_KS);
  EXPECT_EQ(Navigation::Marks(program.main.dxWinXPBar1), (std::vector<bool>{false, false, true}));
}

TEST(NavigationTest, AdapterPageOffersToStoreADifferentCountEvenWithTheWatchOff) {
  struct Case {
    int current;
    int stored;
    bool enabledAfter;
  };
  for (const Case& c : {Case{2, 3, true}, Case{3, 3, false}}) {
    Navigation program;
    // Both counts are set before the page is opened, because the button's state is checked right
    // after the click that opens it. With 2 against 3 it is enabled, with 3 against 3 it is not.
    program.main.AdapterCount = c.current;
    program.main.SavedAdapterCount = c.stored;
    // The watch must be off from the start, or the case would not show that the button works
    // without it.
    ASSERT_FALSE(program.main.CheckBox5.Checked());
    program.main.JvXPBar2.UserToggle();
    program.main.JvXPBar2.UserClickItem(1);
    EXPECT_EQ(program.main.BitBtn5.Enabled(), c.enabledAfter) << c.current << " vs " << c.stored;
  }
}

// The device bar collapses with every device change; the program's own pages stay.
TEST(NavigationTest, ADeviceChangeCollapsesTheDeviceBarAndItsPages) {
  Navigation program;
  program.main.dxWinXPBar1.UserToggle();
  // A notice with no actual change is enough to collapse the bar and hide its pages.
  program.hid.Change();
  EXPECT_TRUE(program.main.dxWinXPBar1.Collapsed());
  EXPECT_FALSE(program.main.JvPageList1.Visible());

  // Now a page of the program itself is active, so losing the device hides the device bar and
  // leaves the page list alone.
  program.main.JvXPBar2.UserToggle();
  program.hid.Unplug(program.watchdog);
  program.hid.Change();
  EXPECT_FALSE(program.main.dxWinXPBar1.Visible());
  EXPECT_TRUE(program.main.JvPageList1.Visible());
  EXPECT_EQ(program.Active(), &program.main.pgPing_Prog);
}

TEST(NavigationTest, TheUpdateItemOpensTheUpdatePageAndLeavesThePageList) {
  Navigation program;
  program.main.JvXPBar2.UserToggle();
  // Opens a page other than the first, so that a reset to the first page by the next click would
  // be noticed.
  program.main.JvXPBar2.UserClickItem(2);
  program.main.JvXPBar2.UserClickItem(3);
  // Comparing the whole list also shows that the page was opened just once.
  EXPECT_EQ(program.desktop.opened, std::vector<std::string>{UpdatePageUrl});
  EXPECT_EQ(Navigation::Marks(program.main.JvXPBar2), (std::vector<bool>{false, false, false, true}));
  EXPECT_TRUE(program.main.JvPageList1.Visible());
  EXPECT_EQ(program.Active(), &program.main.pgSettings_Prog);
  EXPECT_FALSE(program.main.JvXPBar2.Collapsed());
}

TEST(NavigationTest, ShowingTheShownChooserBringsItToTheFrontWithoutWaiting) {
  Navigation program;
  auto second = program.hid.Plug("HID KESTRUNE");
  program.hid.Change();
  program.main.dxWinXPBar1.UserToggle();
  program.main.dxWinXPBar1.UserClickItem(2);
  // Read after the first showing, so whatever that showing added is not counted; the second click
  // must add exactly one.
  const int requests = program.chooser.HID.FrontRequests();
  program.main.dxWinXPBar1.UserClickItem(2);
  EXPECT_TRUE(program.chooser.HID.Visible());
  EXPECT_EQ(program.chooser.HID.FrontRequests(), requests + 1);
  // Not modal: the main window's own controls still answer.
  program.main.dxWinXPBar1.UserClickItem(1);
  EXPECT_EQ(program.Active(), &program.main.pgSettings_KS);
}

}  // namespace
