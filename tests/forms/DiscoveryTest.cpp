/*
 * Runs the whole program on fakes and follows HID plug and unplug events to the chooser's list,
 * the main window's controls and the bytes written to the devices. A test plugs or unplugs on the
 * fake controller, then calls Change to deliver the notice, and the window rebuilds its list from
 * what is plugged at that moment. Requests raised by the rebuild reach a device when Timer1 fires,
 * which the tests do by hand. Writes are recorded for each device, and Codes empties that record,
 * so each comparison covers what was sent since the last one.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "FakeProgram.h"
#include "WatchdogCodes.h"

namespace {

using fakes::Bytes;
using namespace watchdog_codes;

// The product string the program looks for. It is matched exactly, in case, blanks and length, so
// a test device that has to be found must carry this very text.
constexpr char kWatchdog[] = "HID KESTRUNE";

// The program after its event loop has handled the first device change.
struct Started : fakes::FakeProgram {
  // Creation posts the first enumeration instead of running it. Draining it here means that a
  // device plugged by a test is found through Replug and not by the start-up pass.
  Started() { loop.RunPosted(); }

  // Plugs or unplugs, then delivers the device-node notice.
  void Replug(const std::function<void()>& change) {
    // The change comes before the notice because the handler looks at what is plugged when it
    // runs; the other way round it would see the old set. An empty change just announces devices
    // plugged earlier.
    change();
    hid.Change();
  }
  // Fires the timer directly, without moving the loop's time, so one call is one tick whether the
  // interval is 10 or 500 ms.
  void Tick() { main.Timer1.Fire(); }
  // Returns bytes 1 to 3 of each write, leaving out byte 0 and anything after the code. Each
  // recorded write must therefore hold at least four bytes.
  static std::vector<Bytes> Codes(fakes::PluggedDevice& device) {
    std::vector<Bytes> codes;
    for (const auto& w : device.writes) codes.push_back(Bytes(w.begin() + 1, w.begin() + 4));
    // Reading consumes the writes. Some tests call Codes and drop the result just to discard the
    // requests of the first contact.
    device.writes.clear();
    return codes;
  }
  // True when every trace of a device is gone together: controls hidden, records cleared, no
  // request pending. Both pending flags count, so a request left raised after an unplug makes this
  // false.
  bool AbsentState() const {
    return !main.dxWinXPBar1.Visible() && main.Flags.DevicePresent == 0 && main.JvTrayIcon1.ImageIndex() == 0 &&
           !main.CheckBox3.Visible() && !main.CheckBox44.Visible() && !main.BitBtn2.Visible() &&
           main.TimeListBox.Count() == 0 && main.Flags.SettingsRequestPending == 0 &&
           main.Flags.StatisticsRequestPending == 0 && !main.JvXPCheckbox3.Enabled();
  }
};

TEST(ProgramStartTest, FirstEnumerationWaitsForTheEventLoop) {
  fakes::FakeProgram program;
  auto watchdog = program.hid.Plug(kWatchdog);
  // One enumeration is queued however early the device arrives. The watchdog was plugged after
  // creation but is still found below, because the enumeration reads the plugged devices when it
  // runs.
  EXPECT_EQ(program.loop.PostedCount(), 1u);
  EXPECT_EQ(program.chooser.DevListBox.Count(), 0);
  EXPECT_EQ(program.main.JvTrayIcon1.ImageIndex(), controls::TrayIcon::kProgramIcon);

  program.loop.RunPosted();
  EXPECT_EQ(program.chooser.DevListBox.Count(), 1);
  EXPECT_EQ(program.main.JvTrayIcon1.ImageIndex(), 1);
}

TEST(ProgramStartTest, TimersRunFromCreation) {
  fakes::FakeProgram program;
  EXPECT_EQ(program.main.Timer1.Interval(), 500);
  EXPECT_EQ(program.main.TimerPing.Interval(), 3000);
  EXPECT_EQ(program.tool.Timer1.Interval(), 500);
  using std::chrono::milliseconds;
  // One entry for each repeating timer, so both 500 ms timers appear and the list shows that no
  // further timer was started.
  EXPECT_EQ(program.loop.RepeatingIntervals(), (std::vector<milliseconds>{milliseconds(500), milliseconds(3000),
                                                                          milliseconds(500)}));
}

// The ping list offers the off entry and six public web sites by name: a bare address
// says nothing to the user about what answers or not.
TEST(ProgramStartTest, PingListOffersOffAndSixWebSitesByName) {
  fakes::FakeProgram program;
  const auto& hosts = program.main.ComboBox1.Items();
  ASSERT_EQ(hosts.size(), 7u);
  EXPECT_EQ(hosts[0], "Выключен");
  // Nothing selected is a different state from entry 0, which is the off entry.
  EXPECT_EQ(program.main.ComboBox1.ItemIndex(), controls::ItemList::kNoSelection);
  std::set<std::string> seen;
  // Starts at 1 because entry 0 is the off entry, whose Cyrillic text would fail the domain name
  // checks.
  for (std::size_t i = 1; i < hosts.size(); ++i) {
    const std::string& host = hosts[i];
    SCOPED_TRACE(host);
    in_addr v4{};
    in6_addr v6{};
    // inet_pton returns 1 when the text parses as an address and 0 when it doesn't, so anything
    // but 1 means a name.
    EXPECT_NE(inet_pton(AF_INET, host.c_str(), &v4), 1);
    EXPECT_NE(inet_pton(AF_INET6, host.c_str(), &v6), 1);
    // A domain name: labels of letters, digits and hyphens, ending in a top-level
    // domain of letters.
    const std::string tld = host.substr(host.rfind('.') + 1);
    // Without a dot, rfind gives npos and adding 1 wraps to 0, so tld becomes the whole host.
    // "localhost" would pass the length and letter checks on tld and is caught here.
    EXPECT_NE(host.find('.'), std::string::npos);
    EXPECT_GE(tld.size(), 2u);
    // The parameter is unsigned char because std::isalpha is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    EXPECT_TRUE(std::all_of(tld.begin(), tld.end(), [](unsigned char c) { return std::isalpha(c); }));
    EXPECT_TRUE(std::all_of(host.begin(), host.end(),
                            [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; }));
    EXPECT_TRUE(seen.insert(host).second) << "listed twice";
  }
}

TEST(SchedulerTest, FirstFastTickAsksForEverythingThenOnlyHeartbeats) {
  Started program;
  auto watchdog = program.hid.Plug(kWatchdog);
  program.Replug([] {});
  // Finding a watchdog shortens the interval to 10 ms so that the first requests go out almost at
  // once. The tick that sends them restores 500.
  EXPECT_EQ(program.main.Timer1.Interval(), 10);

  program.Tick();
  EXPECT_EQ(Started::Codes(*watchdog), (std::vector<Bytes>{kSettingsRequest, kStatisticsRequest, kHeartbeat}));
  EXPECT_EQ(program.main.Timer1.Interval(), 500);

  program.Tick();
  // The previous tick cleared the pending flags when it sent the requests, which leaves the
  // heartbeat alone.
  EXPECT_EQ(Started::Codes(*watchdog), (std::vector<Bytes>{kHeartbeat}));
}

TEST(SchedulerTest, NoWatchdogNoWrites) {
  Started program;
  auto mouse = program.hid.Plug("USB Optical Mouse");
  program.Replug([] {});
  for (int i = 0; i < 3; ++i) program.Tick();
  EXPECT_TRUE(mouse->writes.empty());
  // The 10 ms interval belongs to a found watchdog; a notice about other devices leaves the timer
  // at 500.
  EXPECT_EQ(program.main.Timer1.Interval(), 500);
}

TEST(DiscoveryTest, TwoWatchdogsAreListedAndTheFirstGetsTheCommands) {
  Started program;
  auto first = program.hid.Plug(kWatchdog);
  auto second = program.hid.Plug(kWatchdog);
  program.Replug([] {});

  EXPECT_EQ(program.chooser.DevListBox.Items(), (std::vector<std::string>{kWatchdog, kWatchdog}));
  EXPECT_EQ(program.chooser.DevListBox.ItemIndex(), 0);
  EXPECT_TRUE(program.main.dxWinXPBar1.Visible());
  // The item that opens the chooser is shown when there is more than one watchdog to choose from;
  // with a single one it is hidden.
  EXPECT_TRUE(program.main.dxWinXPBar1.Items()[2].visible);  // "Список приборов"
  ASSERT_EQ(program.hid.lent.size(), 2u);
  // Both devices stay checked out, although commands go to the first alone, so that the user can
  // switch to the other from the list.
  for (const auto& object : program.hid.lent) EXPECT_TRUE(object->checkedOut && !object->released);
  EXPECT_EQ(program.main.CurrentDevice, program.hid.lent[0]);

  program.Tick();
  // Three writes: the settings request, the statistics request and the heartbeat.
  EXPECT_EQ(Started::Codes(*first).size(), 3u);
  EXPECT_TRUE(second->writes.empty());
}

TEST(DiscoveryTest, UsersChoiceHoldsUntilTheNextDeviceChange) {
  Started program;
  auto first = program.hid.Plug(kWatchdog);
  auto second = program.hid.Plug(kWatchdog);
  program.Replug([] {});
  program.Tick();
  Started::Codes(*first);

  // Choosing another device redirects the heartbeat but raises no settings or statistics request,
  // hence the single code below.
  program.chooser.DevListBox.UserClick(1);
  program.Tick();
  EXPECT_TRUE(first->writes.empty());
  EXPECT_EQ(Started::Codes(*second), (std::vector<Bytes>{kHeartbeat}));

  // Nothing was plugged or unplugged, yet the notice rebuilds the list, puts the selection back on
  // the first device and asks it for everything again.
  program.Replug([] {});
  program.Tick();
  EXPECT_EQ(Started::Codes(*first), (std::vector<Bytes>{kSettingsRequest, kStatisticsRequest, kHeartbeat}));
  EXPECT_TRUE(second->writes.empty());
}

TEST(DiscoveryTest, AnotherDevicePluggedRebuildsTheListAndAsksAgain) {
  Started program;
  auto watchdog = program.hid.Plug(kWatchdog);
  program.Replug([] {});
  program.Tick();
  Started::Codes(*watchdog);
  program.main.TimeListBox.Add("24г./март/15 дата /10 ч.5мин.");  // a record already shown
  // Kept for comparison: the watchdog itself stays plugged, but the rebuild replaces the object
  // that represents it.
  const auto oldObject = program.main.CurrentDevice;

  auto mouse = program.hid.Plug("USB Optical Mouse");
  program.Replug([] {});
  EXPECT_EQ(program.chooser.DevListBox.Count(), 1);
  EXPECT_EQ(program.main.Timer1.Interval(), 10);
  EXPECT_NE(program.main.CurrentDevice, oldObject);
  EXPECT_EQ(program.main.TimeListBox.Count(), 1);  // the next records are added after it

  program.Tick();
  EXPECT_EQ(Started::Codes(*watchdog), (std::vector<Bytes>{kSettingsRequest, kStatisticsRequest, kHeartbeat}));
  EXPECT_TRUE(mouse->writes.empty());
  EXPECT_FALSE(program.main.dxWinXPBar1.Items()[2].visible);
}

TEST(DiscoveryTest, OnlyWatchdogUnpluggedBringsTheAbsentState) {
  Started program;
  auto mouse = program.hid.Plug("USB Optical Mouse");
  auto watchdog = program.hid.Plug(kWatchdog);
  program.Replug([] {});
  program.Tick();
  // The record and the visible button give the unplugging something to undo; otherwise AbsentState
  // could hold for them without any work done.
  program.main.TimeListBox.Add("a record");
  program.main.BitBtn2.SetVisible(true);

  program.Replug([&] { program.hid.Unplug(watchdog); });
  EXPECT_TRUE(program.AbsentState());
  EXPECT_EQ(program.chooser.DevListBox.Count(), 0);

  watchdog->writes.clear();
  // Raised after the absent state has cleared the flags, so the tick really meets a pending
  // request with no device to send it to.
  program.main.Flags.StatisticsRequestPending = 1;  // a request raised meanwhile goes nowhere
  program.Tick();
  EXPECT_TRUE(watchdog->writes.empty());
  EXPECT_TRUE(mouse->writes.empty());
}

// With no HID device left at all the controller calls back nobody; the window must
// still reach its absent state and never write to the returned device object.
TEST(DiscoveryTest, LastHidDeviceOfAnyKindGoneBringsTheAbsentState) {
  Started program;
  auto watchdog = program.hid.Plug(kWatchdog);
  program.Replug([] {});
  program.Tick();
  const auto returned = program.main.CurrentDevice;

  program.Replug([&] { program.hid.Unplug(watchdog); });
  EXPECT_TRUE(program.AbsentState());
  EXPECT_TRUE(program.hid.lent[0]->released);

  watchdog->plugged = true;  // even if the device answered, nothing may be written to it
  watchdog->writes.clear();
  program.Tick();
  program.Tick();
  EXPECT_TRUE(watchdog->writes.empty());
}

TEST(DiscoveryTest, AbsenceHidesThePageListOnlyOverTheWatchdogsPages) {
  struct Case {
    // A pointer to member lets the table name a page before any program exists; it is applied to
    // the new window of each case.
    controls::Page TMainForm::*page;
    bool visibleAfter;
  };
  for (const Case& c : {Case{&TMainForm::pgStatisticKS, false}, Case{&TMainForm::pgSettings_KS, false},
                        Case{&TMainForm::pgPing_Prog, true}}) {
    Started program;
    auto watchdog = program.hid.Plug(kWatchdog);
    program.Replug([] {});
    // Shown by hand first, so a hidden list afterwards can be put down to the unplugging.
    program.main.JvPageList1.SetVisible(true);
    program.main.JvPageList1.SetActivePage(program.main.*c.page);
    program.Replug([&] { program.hid.Unplug(watchdog); });
    EXPECT_EQ(program.main.JvPageList1.Visible(), c.visibleAfter) << (program.main.*c.page).Name();
  }
}

// The absent state hides the device bar and changes nothing else of it: the mark the
// user left on "Настройки" stays where it was.
TEST(DiscoveryTest, AbsenceLeavesTheDeviceBarsItemsAsTheyWere) {
  Started program;
  auto first = program.hid.Plug(kWatchdog);
  auto second = program.hid.Plug(kWatchdog);
  program.Replug([] {});
  auto& bar = program.main.dxWinXPBar1;
  // Expanding marks item 0. The click that follows moves the mark to item 1, a place it would not
  // have by default.
  bar.UserToggle();
  bar.UserClickItem(1);  // "Настройки"
  ASSERT_TRUE(bar.Items()[1].checked);
  ASSERT_FALSE(bar.Items()[0].checked);

  // Both go within one notice, so the window passes from two watchdogs straight to none.
  program.Replug([&] {
    program.hid.Unplug(first);
    program.hid.Unplug(second);
  });
  EXPECT_TRUE(program.AbsentState());
  std::vector<bool> checked;
  std::vector<bool> visible;
  for (const auto& item : bar.Items()) {
    checked.push_back(item.checked);
    visible.push_back(item.visible);
  }
  EXPECT_EQ(checked, (std::vector<bool>{false, true, false}));
  // Item 2 was shown for two watchdogs and is hidden again now; the other two items keep their
  // visibility.
  EXPECT_EQ(visible, (std::vector<bool>{true, true, false}));
}

TEST(DiscoveryTest, OnlyTheExactProductStringIsAWatchdog) {
  Started program;
  std::vector<std::shared_ptr<fakes::PluggedDevice>> others;
  // Near misses: empty, wrong case, a blank after or before, a longer string, and an unrelated
  // product.
  for (const char* product : {"", "hid kestrune", "HID KESTRUNE ", " HID KESTRUNE", "HID KESTRUNE2", "USB Mouse"}) {
    others.push_back(program.hid.Plug(product));
  }
  program.Replug([] {});
  EXPECT_EQ(program.chooser.DevListBox.Count(), 0);
  // A device whose product string doesn't match is not even checked out from the controller.
  EXPECT_TRUE(program.hid.lent.empty());
  program.Tick();
  for (const auto& other : others) EXPECT_TRUE(other->writes.empty()) << other->product;
  EXPECT_TRUE(program.AbsentState());
}

TEST(DiscoveryTest, PresenceCollapsesTheDeviceBarAndShowsTheDeviceControls) {
  Started program;
  std::vector<bool> collapseCalls;
  program.main.dxWinXPBar1.OnCollapsedChange = [&](bool collapsing) { collapseCalls.push_back(collapsing); };
  program.main.dxWinXPBar1.SetVisible(true);
  program.main.dxWinXPBar1.SetCollapsed(false);
  // Drops the calls made while the bar was being set up, so the list below holds just what the
  // arrival causes: one collapse.
  collapseCalls.clear();

  auto watchdog = program.hid.Plug(kWatchdog);
  program.Replug([] {});
  EXPECT_EQ(collapseCalls, std::vector<bool>{true});
  EXPECT_TRUE(program.main.dxWinXPBar1.Collapsed());
  EXPECT_TRUE(program.main.CheckBox3.Visible());
  EXPECT_TRUE(program.main.CheckBox44.Visible());
  EXPECT_FALSE(program.main.CheckBox44.Enabled());  // its enabled state follows the device's reports
  EXPECT_TRUE(program.main.JvXPCheckbox3.Enabled());
  EXPECT_EQ(program.main.Flags.DevicePresent, 1);
}

TEST(ChooserTest, OkHidesTheChooserAndAClickOnAnEmptyListChangesNothing) {
  Started program;
  program.chooser.HID.Show();
  program.chooser.Button1.UserClick();
  EXPECT_FALSE(program.chooser.HID.Visible());

  auto watchdog = program.hid.Plug(kWatchdog);
  program.Replug([] {});
  const auto current = program.main.CurrentDevice;
  program.Replug([&] { program.hid.Unplug(watchdog); });
  // Called directly because an empty list has no item to click.
  program.chooser.DevListBoxClick();
  // CurrentDevice keeps its value after the unplug, so it can't be used to tell whether a watchdog
  // is there; Flags.DevicePresent does that.
  EXPECT_EQ(program.main.CurrentDevice, current);
}

}  // namespace
