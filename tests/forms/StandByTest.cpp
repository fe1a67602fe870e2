// A watchdog that another instance on the machine feeds: this instance lists it and
// reads its reports, but sends it nothing, neither on its ticks, nor for the user, nor
// on its way out, and leaves the adapter watch's countdown to the feeder; it tries once a
// tick, and takes the watchdog up as on a find once the other lets it go.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AdapterWatchFixture.h"
#include "WatchdogCodes.h"

namespace {

using fakes::Bytes;
using namespace watchdog_codes;

constexpr char kStandingByCaption[] = "Режим ожидания: прибор обслуживает другой экземпляр программы";

struct StandBy : fakes::AdapterWatchFixture {
  StandBy() {
    watchdog->fedElsewhere = true;
    watchdog->otherFeeder = "PID 4321, user kestrune";
  }
  // The device object the program writes to now.
  fakes::FakeHidDevice& Current() { return *hid.lent.back(); }
  std::vector<Bytes> Codes() {
    std::vector<Bytes> codes;
    for (const auto& w : watchdog->writes) codes.push_back(Bytes(w.begin() + 1, w.begin() + 4));
    watchdog->writes.clear();
    return codes;
  }
  std::shared_ptr<fakes::PluggedDevice> watchdog = hid.Plug(watchdog::kWatchdogProduct);
};

TEST(StandByTest, SendsNothingTriesOnceATickAndTakesOverAsOnAFind) {
  StandBy s;
  s.Start();
  EXPECT_EQ(s.main().CurrentWatchdogFeeding(), WatchdogFeeding::StandsBy);
  EXPECT_EQ(s.main().StandingByText(), "standing by: fed by another instance (PID 4321, user kestrune)");
  EXPECT_EQ(s.state().Flags.DevicePresent, 1) << "the watchdog is listed all the same";
  EXPECT_TRUE(s.main().WatchdogFeedingText.Visible());
  EXPECT_EQ(s.main().WatchdogFeedingText.Caption(), kStandingByCaption);
  EXPECT_EQ(s.main().Timer1.Interval(), watchdog::kHeartbeatIntervalMs) << "no fast first tick";

  const int triesAtFind = s.Current().feedTries;
  for (int tick = 0; tick < 3; ++tick) s.main().Timer1.Fire();
  EXPECT_EQ(s.Current().feedTries, triesAtFind + 3);
  s.main().CheckBox3.UserClick();
  s.main().ComboBox2.UserSelect(3);
  EXPECT_TRUE(s.Codes().empty());

  // Its reports, answers to the feeder's requests, are read as ever.
  ASSERT_TRUE(s.hid.Deliver(s.watchdog, 0, Frame(kSettingsReport, {1, 4, 3, 0})));
  EXPECT_EQ(s.main().dxWinXPBar1.Caption(), "Кеструн версия 3");

  s.watchdog->fedElsewhere = false;
  s.main().Timer1.Fire();
  EXPECT_EQ(s.main().CurrentWatchdogFeeding(), WatchdogFeeding::Feeds);
  EXPECT_FALSE(s.main().WatchdogFeedingText.Visible());
  EXPECT_EQ(s.Codes(), (std::vector<Bytes>{kSettingsRequest, kStatisticsRequest, Bytes{19, 47, 0}}));
  s.main().Timer1.Fire();
  EXPECT_EQ(s.Codes(), (std::vector<Bytes>{Bytes{19, 47, 0}}));
}

// With every option that makes a way out speak to the watchdog, and the hold off.
struct ExitCase {
  std::string name;
  std::function<void(TMainForm&)> wayOut;
  bool ends;
};

TEST(StandByTest, NoWayOutSpeaksToTheWatchdog) {
  const std::vector<ExitCase> cases = {
      {"TrayClose", [](TMainForm& main) { main.N6.UserClick(); }, true},
      {"SessionEnd", [](TMainForm& main) { main.WMShutdown(); }, true},
      {"WindowClosed", [](TMainForm& main) { main.FormClose(); }, false},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    StandBy s;
    s.Store("Message_KS_Correct", "1");
    s.Store("To_use_KS_in_the_process_of_rebooting_the_PC", "1");
    s.messages.answers = {true};
    s.Start();
    s.main().Timer1.Fire();
    c.wayOut(s.main());
    EXPECT_TRUE(s.Codes().empty());
    EXPECT_EQ(s.loop.terminated, c.ends);
  }
  StandBy s;
  s.messages.answers = {true};
  s.Start();
  s.main().N6.UserClick();
  EXPECT_EQ(s.messages.questions, std::vector<std::string>{"Закрыть программу?"})
      << "the watchdog is not this instance's to disable";
}

// Two adapters stored, the reboot chosen, and the count drops to one.
struct WatchCase {
  std::string name;
  bool watchdogFedElsewhere;
  bool countdownOpens;
};

TEST(StandByTest, TheCountdownIsTheFeedersOrOfAnInstanceWithoutAWatchdog) {
  const std::vector<WatchCase> cases = {
      {"StandingBy", true, false},
      {"Feeding", false, true},
  };
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    StandBy s;
    s.watchdog->fedElsewhere = c.watchdogFedElsewhere;
    s.StoreWatch(2);
    s.Store("To_restart_the_PC_programmatically", "1");
    s.deviceClasses.classes = fakes::MachineWith(2);
    s.Start();
    s.ChangeAdaptersTo(1);
    for (int tick = 0; tick < 100 && !s.loop.terminated; ++tick) {
      s.main().Timer1.Fire();
      s.tool().Timer1.Fire();
    }
    EXPECT_EQ(s.tool().Tool.Visible() || s.loop.terminated, c.countdownOpens);
    EXPECT_EQ(s.reboot.requests, c.countdownOpens ? 1 : 0);
    EXPECT_EQ(s.state().Flags.CountdownPending, 0);
  }
}

// A countdown opened while this instance had no watchdog, and one the start-up decided
// on: the watchdog found then is another instance's, and so is the countdown.
TEST(StandByTest, ACountdownOpenedOrDueBeforeIsLeftToTheFeeder) {
  {
    fakes::AdapterWatchFixture f;
    f.StoreWatch(2);
    f.Store("To_restart_the_PC_programmatically", "1");
    f.deviceClasses.classes = fakes::MachineWith(2);
    f.Start();
    f.ChangeAdaptersTo(1);
    ASSERT_TRUE(f.tool().Tool.Visible());
    const auto watchdog = f.hid.Plug(watchdog::kWatchdogProduct);
    watchdog->fedElsewhere = true;
    f.hid.Change();
    EXPECT_FALSE(f.tool().Tool.Visible());
    for (int tick = 0; tick < 100; ++tick) f.tool().Timer1.Fire();
    EXPECT_EQ(f.reboot.requests, 0);
    EXPECT_FALSE(f.loop.terminated);
  }
  {
    StandBy s;
    s.StoreWatch(2);
    s.Store("Video_adapters_to_use_when_booting_PC", "1");
    s.Store("To_restart_the_PC_programmatically", "1");
    s.deviceClasses.classes = fakes::MachineWith(1);
    s.Start();
    s.main().Timer1.Fire();
    EXPECT_FALSE(s.tool().Tool.Visible());
    EXPECT_EQ(s.state().Flags.CountdownPending, 0);
  }
}

// Gone while standing by, the watchdog leaves nothing of it behind; found again and
// free, it is fed.
TEST(StandByTest, AWatchdogGoneAndFoundFreeIsFed) {
  StandBy s;
  s.Start();
  ASSERT_EQ(s.main().CurrentWatchdogFeeding(), WatchdogFeeding::StandsBy);
  s.hid.Unplug(s.watchdog);
  s.hid.Change();
  EXPECT_EQ(s.main().CurrentWatchdogFeeding(), WatchdogFeeding::NoWatchdog);
  EXPECT_FALSE(s.main().WatchdogFeedingText.Visible());
  const auto again = s.hid.Plug(watchdog::kWatchdogProduct);
  s.hid.Change();
  EXPECT_EQ(s.main().CurrentWatchdogFeeding(), WatchdogFeeding::Feeds);
  s.main().Timer1.Fire();
  EXPECT_EQ(again->writes.size(), 3u);
}

}  // namespace
