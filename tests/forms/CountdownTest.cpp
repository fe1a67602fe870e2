// The reboot countdown window with fake time: its length, the hold step, the end with
// or without the reboot, Cancel, notices that restart it, and its texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "AdapterWatchFixture.h"
#include "WatchdogCodes.h"

namespace {

// The watch on with two adapters stored, one option or both chosen; the count then
// drops from two to one, which opens the window.
struct Countdown : fakes::AdapterWatchFixture {
  // The defaults give the full case, with both options, a watchdog and the shortest length. Tests
  // name just the members that differ, and designated initializers must follow the order declared
  // here.
  struct Options {
    bool reboot = true;
    bool watchdogHold = true;
    bool watchdog = true;
    // Index 0 to 8 gives a bar of 60 * (index + 1) ticks when a drop opens the window.
    int lengthIndex = 0;
  };
  // The settings, the classes and the watchdog all have to be in place before Start(), which reads
  // them. Two adapters are stored and two are present, so nothing is due at start-up and the
  // countdown waits for Drop().
  explicit Countdown(Options options) {
    StoreWatch(2, options.lengthIndex);
    Store("To_restart_the_PC_programmatically", options.reboot ? "1" : "0");
    Store("To_use_KS_in_the_process_of_rebooting_the_PC", options.watchdogHold ? "1" : "0");
    Store("Message_KS_Correct", "1");
    deviceClasses.classes = fakes::MachineWith(2);
    if (options.watchdog) watchdog = hid.Plug(watchdog::kWatchdogProduct);
    Start();
  }
  void Drop() { ChangeAdaptersTo(1); }
  // Ticks of the countdown window's timer, stopping early once the program ends.
  int Tick(int ticks) {
    // Returns the ticks fired, which is how tests measure when the program ended. Ticks on a
    // hidden or idle window count here too, although the bar doesn't move.
    int done = 0;
    for (; done < ticks && !loop.terminated; ++done) tool().Timer1.Fire();
    return done;
  }
  int Position() { return tool().ProgressBar1.Position(); }
  std::shared_ptr<fakes::PluggedDevice> watchdog;
};

class CountdownLengthTest : public ::testing::TestWithParam<int> {};

// Checks one tick before and at each threshold. For index 0 the bar is 60: after 39 ticks there is
// no hold, the 40th raises it, 17 more reach 57 with the program still running, and the 58th asks
// for the reboot and ends it.
TEST_P(CountdownLengthTest, HoldAtMaxLessTwentyEndAtMaxLessTwo) {
  const int index = GetParam();
  const int max = 60 * (index + 1);
  Countdown c({.lengthIndex = index});
  c.Drop();
  ASSERT_TRUE(c.tool().Tool.Visible());
  EXPECT_EQ(c.tool().ProgressBar1.Min(), 0);
  EXPECT_EQ(c.tool().ProgressBar1.Max(), max);
  EXPECT_EQ(c.Position(), 0);

  c.Tick(max - 21);
  EXPECT_EQ(c.state().Flags.HoldFlag, 0);
  c.Tick(1);
  EXPECT_EQ(c.state().Flags.HoldFlag, 1);
  c.Tick(17);
  EXPECT_FALSE(c.loop.terminated);
  EXPECT_EQ(c.reboot.requests, 0);
  c.Tick(1);
  EXPECT_EQ(c.Position(), max - 2);
  EXPECT_EQ(c.reboot.requests, 1);
  EXPECT_TRUE(c.loop.terminated);
}

INSTANTIATE_TEST_SUITE_P(Items, CountdownLengthTest, ::testing::Range(0, 9),
                         [](const auto& info) { return "Item" + std::to_string(info.param); });

struct EndCase {
  const char* name;
  bool reboot, watchdogHold, watchdog, rebootAccepted;
  // The hold needs both the option and a watchdog that is present, so the case without a watchdog
  // expects none although the option is on.
  bool holdRaised;
  // Follows the reboot option alone: a refused request still counts as one.
  int rebootRequests;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class CountdownEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(CountdownEndTest, ItemZeroEndsAfterFiftyEightTicks) {
  const EndCase& e = GetParam();
  Countdown c({.reboot = e.reboot, .watchdogHold = e.watchdogHold, .watchdog = e.watchdog});
  // Set before the countdown runs out. A refused reboot must not keep the program open.
  c.reboot.accepts = e.rebootAccepted;
  c.Drop();
  EXPECT_EQ(c.Tick(40), 40);
  EXPECT_EQ(c.state().Flags.HoldFlag, e.holdRaised ? 1 : 0);
  // A hundred ticks are asked for and 18 are done, since 40 + 18 = 58, two short of the bar's 60.
  EXPECT_EQ(c.Tick(100), 18);
  EXPECT_TRUE(c.loop.terminated);
  EXPECT_EQ(c.reboot.requests, e.rebootRequests);
  // Nothing counts once the program is going; no close notice goes to the watchdog.
  c.tool().Timer1.Fire();
  EXPECT_EQ(c.Position(), 58);
  if (c.watchdog) {
    for (const auto& write : c.watchdog->writes) {
      // The notice searched for is a heartbeat whose bytes after the code are all zero. The size
      // test keeps the reads in range and also demands at least one such byte, because all_of
      // answers true for an empty range.
      const bool shutdownNotice = write.size() > 3 && write[1] == watchdog_codes::kHeartbeatB1 &&
                                  write[2] == watchdog_codes::kHeartbeatB2 &&
                                  std::all_of(write.begin() + 3, write.end(), [](auto b) { return b == 0; });
      EXPECT_FALSE(shutdownNotice);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CountdownEndTest,
                         ::testing::Values(EndCase{"BothOptionsWithAWatchdog", true, true, true, true, true, 1},
                                           EndCase{"BothOptionsWithoutAWatchdog", true, true, false, true, false, 1},
                                           EndCase{"RefusedRebootEndsAllTheSame", true, false, true, false, false, 1},
                                           EndCase{"WatchdogHoldOnlyAsksNoReboot", false, true, true, true, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A countdown decided at start-up runs on a bar of 100 and not on the chosen length: index 8 would
// give 540 after a drop. The end still comes two ticks early, at 98.
TEST(CountdownTest, AtStartUpTheFirstTickOpensItAndItEndsAfterNinetyEightTicks) {
  fakes::AdapterWatchFixture start;
  start.StoreWatch(2, 8);
  start.Store("Video_adapters_to_use_when_booting_PC", "1");
  start.Store("To_restart_the_PC_programmatically", "1");
  start.deviceClasses.classes = fakes::MachineWith(1);
  start.Start();
  EXPECT_FALSE(start.tool().Tool.Visible());
  start.main().Timer1.Fire();
  ASSERT_TRUE(start.tool().Tool.Visible());
  EXPECT_EQ(start.tool().ProgressBar1.Max(), 100);
  for (int tick = 0; tick < 97; ++tick) start.tool().Timer1.Fire();
  EXPECT_FALSE(start.loop.terminated);
  start.tool().Timer1.Fire();
  EXPECT_TRUE(start.loop.terminated);
  EXPECT_EQ(start.reboot.requests, 1);
}

// What the countdown has left, as the program's metrics tell it: the ticks to its end
// at 500 ms each, none once cancelled or without a way to end chosen.
TEST(CountdownTest, SecondsLeftFollowTheBar) {
  Countdown c({});
  EXPECT_EQ(c.tool().CountdownProgress().secondsLeft, 0);
  c.Drop();
  // The ticks are counted to the real end at 58 and not to the bar's 60: 58 * 0.5 s is 29 s, where
  // the whole bar would give 30.
  EXPECT_EQ(c.tool().CountdownProgress().secondsLeft, 29);
  c.Tick(11);
  EXPECT_EQ(c.tool().CountdownProgress().secondsLeft, 24);  // 47 ticks, the last half second counted whole
  c.tool().BitBtn1.UserClick();
  EXPECT_EQ(c.tool().CountdownProgress().secondsLeft, 0);

  Countdown neither({.reboot = false, .watchdogHold = false});
  neither.Drop();
  EXPECT_EQ(neither.tool().CountdownProgress().secondsLeft, 0);
}

TEST(CountdownTest, CancelKeepsThePositionAndTheHold) {
  Countdown c({});
  c.Drop();
  // 45 is past the hold step at 40 and short of the end at 58, so both the position and the hold
  // have something to lose at Cancel.
  c.Tick(45);
  ASSERT_EQ(c.state().Flags.HoldFlag, 1);
  c.tool().BitBtn1.UserClick();
  EXPECT_FALSE(c.tool().Tool.Visible());
  c.Tick(30);
  EXPECT_EQ(c.Position(), 45);
  EXPECT_EQ(c.state().Flags.HoldFlag, 1);
  EXPECT_FALSE(c.loop.terminated);
  // The heartbeat keeps the hold marker.
  c.watchdog->writes.clear();
  c.main().Timer1.Fire();
  ASSERT_FALSE(c.watchdog->writes.empty());
  // Byte 3 is the first one after the code, where the hold marker stands; zero there would mean
  // the hold had been dropped.
  EXPECT_NE(c.watchdog->writes.back()[3], 0);

  // Showing the window alone does not reset the bar, so counting goes on from 45. A reset takes a
  // notice.
  c.tool().Tool.Show();
  c.Tick(1);
  EXPECT_EQ(c.Position(), 46);
}

TEST(CountdownTest, ANoticeRestartsFromZeroWithTheLengthChosenNow) {
  Countdown c({});
  c.Drop();
  c.Tick(30);
  // Index 2 stands for 60 * 3 = 180 ticks, a value that appears on the bar only once a notice
  // restarts the countdown.
  c.main().ComboBox3.UserSelect(2);
  // A change of length leaves the running countdown as it is...
  EXPECT_EQ(c.tool().ProgressBar1.Max(), 60);
  c.Tick(1);
  EXPECT_EQ(c.Position(), 31);
  // ...until the next notice of any device.
  c.deviceNotices.Raise();
  EXPECT_EQ(c.Position(), 0);
  EXPECT_EQ(c.tool().ProgressBar1.Max(), 180);

  // Also while the window is hidden, so that the next showing starts from the beginning.
  c.Tick(10);
  c.tool().BitBtn1.UserClick();
  c.deviceNotices.Raise();
  EXPECT_EQ(c.Position(), 0);
}

// Index 4 would set the bar to 300 if a notice reached the window. The maximum of 100 shows that
// it is still untouched before its first showing.
TEST(CountdownTest, NoticesBeforeTheFirstShowingDoNotReachTheWindow) {
  Countdown c({.lengthIndex = 4});
  c.deviceNotices.Raise();
  c.deviceNotices.Raise();
  EXPECT_EQ(c.tool().ProgressBar1.Max(), 100);
  c.Tick(5);
  EXPECT_EQ(c.Position(), 0);  // hidden: no count
}

TEST(CountdownTest, WithNoLengthChosenANoticeLeavesNothingToCount) {
  Countdown c({});
  c.Drop();
  // No selection makes the bar's maximum 0, which would put the end at -2. The ticks that follow
  // must therefore neither count nor take the end as already reached.
  c.main().ComboBox3.SetItemIndex(-1);
  c.deviceNotices.Raise();
  EXPECT_EQ(c.tool().ProgressBar1.Max(), 0);
  c.Tick(10);
  EXPECT_EQ(c.Position(), 0);
  EXPECT_FALSE(c.loop.terminated);
}

TEST(CountdownTest, WithoutAnOptionTheWindowStaysOpenAndIdle) {
  Countdown c({.reboot = false, .watchdogHold = false});
  c.Drop();
  EXPECT_TRUE(c.tool().Tool.Visible());
  // Far more than the 58 ticks that would end the program with an option chosen.
  c.Tick(200);
  EXPECT_EQ(c.Position(), 0);
  EXPECT_EQ(c.tool().StaticText1.Caption(), "");
  EXPECT_FALSE(c.loop.terminated);
  // Counting resumes once an option is chosen.
  c.main().JvXPCheckbox3.SetEnabled(true);
  c.main().JvXPCheckbox3.UserClick();
  c.Tick(1);
  EXPECT_EQ(c.Position(), 1);
}

TEST(CountdownTest, TheTextsAtShowingAndUntickingTheRebootEmptiesItAtTheNextTick) {
  Countdown c({.reboot = true, .watchdogHold = false});
  c.Drop();
  EXPECT_EQ(c.tool().StaticText1.Caption(), "Программная перезагрузка через 2 минуты");
  // This text shows with the hold option off: a present watchdog and the reboot option are enough.
  EXPECT_TRUE(c.tool().StaticText2.Visible());
  c.main().JvXPCheckbox2.UserClick();
  // The click in the main window doesn't touch the text; the options are looked at again on the
  // countdown's own tick.
  EXPECT_EQ(c.tool().StaticText1.Caption(), "Программная перезагрузка через 2 минуты");
  c.Tick(1);
  EXPECT_EQ(c.tool().StaticText1.Caption(), "");
}

// Two ways to leave the watchdog text hidden: no watchdog with both options on, and a watchdog
// with neither option on.
TEST(CountdownTest, WithoutAWatchdogTheWatchdogTextKeepsItsVisibility) {
  Countdown c({.watchdog = false});
  c.Drop();
  EXPECT_FALSE(c.tool().StaticText2.Visible());
  EXPECT_EQ(c.tool().StaticText1.Caption(), "Программная перезагрузка через 2 минуты");

  Countdown none({.reboot = false, .watchdogHold = false});
  none.Drop();
  EXPECT_FALSE(none.tool().StaticText2.Visible());
}

// The watch decides whether a countdown opens, not whether it goes on. The full 58 ticks run after
// the switch-off.
TEST(CountdownTest, SwitchingTheWatchOffDoesNotStopARunningCountdown) {
  Countdown c({});
  c.Drop();
  c.main().CheckBox5.UserClick();
  EXPECT_EQ(c.Tick(100), 58);
  EXPECT_TRUE(c.loop.terminated);
}

// Only the first two calls reach the reboot, so the count is 2: a refusal counts as a request,
// while flags of 0 are turned down without one.
TEST(CountdownTest, ShutdownWindowsAsksForAForcedRebootOnly) {
  Countdown c({});
  EXPECT_TRUE(c.tool().ShutdownWindows(EWX_REBOOT | EWX_FORCE));
  c.reboot.accepts = false;
  EXPECT_FALSE(c.tool().ShutdownWindows(EWX_REBOOT | EWX_FORCE));
  EXPECT_FALSE(c.tool().ShutdownWindows(0));
  EXPECT_EQ(c.reboot.requests, 2);
}

}  // namespace
