// The reboot-loop guard over the countdown, with fake time: the machine "restarts"
// after each reboot the countdown asks for (the windows are made anew over the same
// settings file and records), and an adapter is lost again after each start.

#include "forms/RebootGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdapterWatchFixture.h"

namespace {

constexpr platform::RebootRecords::Seconds kHour = 3600;
constexpr char kRecords[] = "/fake/KS.reboots";

// The watch on with two adapters stored, the shortest countdown, the reboot by the
// program and the watchdog's hold chosen, and the guard as the settings say.
struct Rig : fakes::AdapterWatchFixture {
  explicit Rig(const std::vector<std::pair<std::string, std::string>>& guard = {}) {
    StoreWatch(2, 0);
    Store("To_restart_the_PC_programmatically", "1");
    Store("To_use_KS_in_the_process_of_rebooting_the_PC", "1");
    for (const auto& [key, value] : guard) settings.values[{"Reboot_loop_guard", key}] = value;
    hid.Plug(watchdog::kWatchdogProduct);
  }
  // One boot: the program starts with both adapters, one drops, the countdown runs its
  // 58 ticks. Whether the program ended.
  bool BootAndLoseAnAdapter() {
    windows.reset();
    loop.terminated = false;
    deviceClasses.classes = fakes::MachineWith(2);
    Start();
    ChangeAdaptersTo(1);
    for (int tick = 0; tick < 58 && !loop.terminated; ++tick) tool().Timer1.Fire();
    return loop.terminated;
  }
};

TEST(RebootGuardTest, OffByDefaultTheCountdownRebootsEveryTimeAndKeepsNoRecords) {
  Rig rig;
  for (int boot = 0; boot < 4; ++boot) {
    EXPECT_TRUE(rig.BootAndLoseAnAdapter()) << "boot " << boot;
    rig.rebootRecords.now += kHour / 60;
  }
  EXPECT_EQ(rig.reboot.requests, 4);
  EXPECT_EQ(rig.rebootRecords.reads, 0);
  EXPECT_EQ(rig.rebootRecords.writes, 0);
  EXPECT_EQ(rig.tool().Guard.StatusText(), "reboot guard: off");
}

TEST(RebootGuardTest, ThreeInSixHoursThenTheCountdownHoldsTheRebootBackAndTheProgramGoesOn) {
  Rig rig({{"CheckboxVal", "1"}, {"Reboots", "3"}, {"Hours", "6"}});
  const auto first = rig.rebootRecords.now;
  for (int boot = 0; boot < 3; ++boot) {
    EXPECT_TRUE(rig.BootAndLoseAnAdapter()) << "boot " << boot;
    EXPECT_EQ(rig.reboot.requests, boot + 1);
    rig.rebootRecords.now += 5 * 60;
  }
  EXPECT_EQ(rig.rebootRecords.files[kRecords],
            (std::vector<platform::RebootRecords::Seconds>{first, first + 300, first + 600}));

  EXPECT_FALSE(rig.BootAndLoseAnAdapter()) << "the program goes on feeding the watchdog";
  EXPECT_EQ(rig.reboot.requests, 3);
  EXPECT_FALSE(rig.tool().Tool.Visible()) << "the countdown's window is closed";
  EXPECT_TRUE(rig.tool().Guard.Tripped());
  EXPECT_EQ(rig.tool().Guard.RebootsCounted(), 3);
  EXPECT_EQ(rig.tool().Guard.StatusText(),
            "reboot guard: tripped, 3 reboots by the countdown in the last 6 h, at most 3 reboots in 6 h: the countdown "
            "does not reboot");
  EXPECT_EQ(rig.rebootRecords.files[kRecords].size(), 3u) << "a reboot held back is not one";
  // More ticks end nothing: the count stopped where it was.
  rig.tool().Tool.Show();
  for (int tick = 0; tick < 10; ++tick) rig.tool().Timer1.Fire();
  EXPECT_FALSE(rig.loop.terminated);

  // Six hours after the first, one reboot is allowed again.
  rig.rebootRecords.now = first + 6 * kHour + 1;
  EXPECT_FALSE(rig.tool().Guard.Tripped());
  EXPECT_TRUE(rig.BootAndLoseAnAdapter());
  EXPECT_EQ(rig.reboot.requests, 4);
}

TEST(RebootGuardTest, WithoutTheProgramsRebootTheCountdownEndsAsAlways) {
  Rig rig({{"CheckboxVal", "1"}, {"Reboots", "1"}, {"Hours", "6"}});
  rig.rebootRecords.files[kRecords] = {rig.rebootRecords.now - kHour};
  rig.Store("To_restart_the_PC_programmatically", "0");
  EXPECT_TRUE(rig.BootAndLoseAnAdapter()) << "the watchdog takes the reboot over, as without the guard";
  EXPECT_EQ(rig.reboot.requests, 0);
  EXPECT_EQ(rig.rebootRecords.writes, 0);
}

struct LoadCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> guard;
  RebootGuard::Limits limits;
};

class RebootGuardLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(RebootGuardLoadTest, ReadsItsOwnSectionWithDefaultsForWhatIsMissingOrWrong) {
  Rig rig(GetParam().guard);
  rig.Start();
  EXPECT_EQ(rig.tool().Guard.Options(), GetParam().limits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RebootGuardLoadTest,
    ::testing::Values(LoadCase{"Missing", {}, {false, 3, 6}},
                      LoadCase{"OnWithDefaults", {{"CheckboxVal", "1"}}, {true, 3, 6}},
                      LoadCase{"Given", {{"CheckboxVal", "1"}, {"Reboots", "5"}, {"Hours", "24"}}, {true, 5, 24}},
                      LoadCase{"OutOfRange", {{"CheckboxVal", "1"}, {"Reboots", "0"}, {"Hours", "169"}}, {true, 3, 6}},
                      LoadCase{"NotNumbers", {{"CheckboxVal", "1"}, {"Reboots", "three"}, {"Hours", "6h"}},
                               {true, 3, 6}}),
    [](const auto& info) { return info.param.name; });

TEST(RebootGuardTest, RecordsThatCannotBeReadCountAsNone) {
  Rig rig({{"CheckboxVal", "1"}, {"Reboots", "1"}});
  rig.rebootRecords.files[kRecords] = {rig.rebootRecords.now - 60};
  rig.rebootRecords.unreadable = true;
  EXPECT_TRUE(rig.BootAndLoseAnAdapter());
  EXPECT_EQ(rig.reboot.requests, 1);
}

TEST(RebootGuardTest, KeepsOnlyTheRecordsTheLongestWindowCanCount) {
  Rig rig({{"CheckboxVal", "1"}, {"Reboots", "100"}, {"Hours", "1"}});
  const auto now = rig.rebootRecords.now;
  rig.rebootRecords.files[kRecords] = {now - 8 * 24 * kHour, now - 2 * kHour, now - 60};
  EXPECT_TRUE(rig.BootAndLoseAnAdapter());
  EXPECT_EQ(rig.rebootRecords.files[kRecords],
            (std::vector<platform::RebootRecords::Seconds>{now - 2 * kHour, now - 60, now}));
  EXPECT_EQ(rig.tool().Guard.RebootsCounted(), 2) << "the last hour's";
}

}  // namespace
