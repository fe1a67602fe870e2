#include "platform/linux/DeviceChangeMonitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "HidrawFixtures.h"

namespace {

using namespace hidraw_test;
using platform::linux_backend::DeviceChangeMonitor;
using platform::linux_backend::EntryWatch;
using platform::linux_backend::MeaningOfUevent;
using platform::linux_backend::UeventMeaning;
using platform::linux_backend::UeventWatch;

struct EntryCase {
  std::string name;
  std::function<void(const SysfsTree&)> prepare;  // done before counting
  std::function<void(const SysfsTree&)> action;
  int wakeups;
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

class HidrawEntryWatchTest : public ::testing::TestWithParam<EntryCase> {
 protected:
  SysfsTree tree;
  SdEventLoop loop;
  int changes = 0;
  EntryWatch watch{loop, tree.Dev(), "hidraw", [this] { ++changes; }};
};

void Touch(const fs::path& path) { WriteFile(path, ""); }

// Sends a synthetic "add" uevent for /dev/null, which changes nothing on the machine;
// why it could not, when it could not.
// A synthetic "add" uevent for a perf event source: no driver binds to it, no module
// or udev rule answers it, so it changes nothing on the machine. (Not /dev/null's: a
// virtual device is no device change.)
std::optional<std::string> TriggerAddUevent() {
  constexpr char kTrigger[] = "/sys/devices/software/uevent";
  const int fd = open(kTrigger, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return "uevents can be triggered only by root with a writable /sys";
  const bool triggered = write(fd, "add", 3) == 3;
  close(fd);
  if (!triggered) return "the kernel refused the synthetic uevent";
  return std::nullopt;
}

// A monitor over a fake tree, and subscribers that count what reaches them.
template <class Base>
class WithMonitor : public Base {
 protected:
  base::Subscription Count(int& notices) {
    return monitor.Subscribe([&notices] { ++notices; });
  }
  base::Subscription CountHidNotices(int& notices) {
    return monitor.HidNodeNotices().Subscribe([&notices] { ++notices; });
  }

  SysfsTree tree;
  SdEventLoop loop;
  DeviceChangeMonitor monitor{loop};
};

using DeviceChangeMonitorTest = WithMonitor<::testing::Test>;

// The entries are made before the loop turns, so that all of an action's events wait
// for one wake-up.
TEST_P(HidrawEntryWatchTest, SeesHidrawEntriesComeAndGo) {
  const EntryCase& entry = GetParam();
  if (entry.prepare) {
    entry.prepare(tree);
    HandleReady(loop);
  }
  const int before = changes;
  entry.action(tree);
  HandleReady(loop);
  EXPECT_EQ(changes - before, entry.wakeups);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, HidrawEntryWatchTest,
    ::testing::Values(
        EntryCase{"Created", nullptr, [](const SysfsTree& t) { Touch(t.Dev() / "hidraw0"); }, 1},
        EntryCase{"LinkCreated", nullptr,
                  [](const SysfsTree& t) { fs::create_symlink(t.Store() / "hidraw1", t.Dev() / "hidraw1"); }, 1},
        EntryCase{"MovedIn", [](const SysfsTree& t) { Touch(t.Dev() / ".made"); },
                  [](const SysfsTree& t) { fs::rename(t.Dev() / ".made", t.Dev() / "hidraw2"); }, 1},
        EntryCase{"Removed", [](const SysfsTree& t) { Touch(t.Dev() / "hidraw3"); },
                  [](const SysfsTree& t) { fs::remove(t.Dev() / "hidraw3"); }, 1},
        EntryCase{"MovedOut", [](const SysfsTree& t) { Touch(t.Dev() / "hidraw4"); },
                  [](const SysfsTree& t) { fs::rename(t.Dev() / "hidraw4", t.Dev() / "gone"); }, 1},
        EntryCase{"Burst", nullptr,
                  [](const SysfsTree& t) {
                    for (int n = 5; n < 10; ++n) Touch(t.Dev() / ("hidraw" + std::to_string(n)));
                    fs::remove(t.Dev() / "hidraw7");
                  },
                  1},
        EntryCase{"OtherEntries", nullptr,
                  [](const SysfsTree& t) {
                    Touch(t.Dev() / "event3");
                    fs::create_directory(t.Dev() / "input");
                    Touch(t.Dev() / "input" / "hidraw9");  // not an entry of DEV itself
                  },
                  0}),
    [](const auto& info) { return info.param.name; });

struct UeventCase {
  std::string name;
  const char* action;
  const char* subsystem;
  const char* devpath;
  bool deviceChange;
  bool hidChange;
};

void PrintTo(const UeventCase& c, std::ostream* out) { *out << c.name; }

class UeventMeaningTest : public ::testing::TestWithParam<UeventCase> {};

TEST_P(UeventMeaningTest, OnlyDevicesThatHardwareBacksAndHidDevicesAreChanges) {
  const UeventCase& c = GetParam();
  const UeventMeaning meaning = MeaningOfUevent(c.action, c.subsystem, c.devpath);
  EXPECT_EQ(meaning.deviceChange, c.deviceChange);
  EXPECT_EQ(meaning.hidChange, c.hidChange);
}

INSTANTIATE_TEST_SUITE_P(
    Uevents, UeventMeaningTest,
    ::testing::Values(
        UeventCase{"GpuAdded", "add", "pci", "/devices/pci0000:00/0000:00:01.0/0000:01:00.0", true, false},
        UeventCase{"GpuRemoved", "remove", "pci", "/devices/pci0000:00/0000:00:01.0/0000:01:00.0", true, false},
        UeventCase{"UsbDevicePlugged", "add", "usb", "/devices/pci0000:00/0000:00:14.0/usb1/1-2", true, false},
        UeventCase{"HidDevicePlugged", "add", "hid", "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:20A0:4173.0001",
                   true, true},
        UeventCase{"HidrawNodeRemoved", "remove", "hidraw",
                   "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:20A0:4173.0001/hidraw/hidraw0", true, true},
        UeventCase{"BluetoothHidThroughUhid", "add", "hid", "/devices/virtual/misc/uhid/0005:046D:B012.0002", true, true},
        UeventCase{"UhidHidrawNode", "add", "hidraw", "/devices/virtual/misc/uhid/0005:046D:B012.0002/hidraw/hidraw1", true,
                   true},
        UeventCase{"FuseMount", "add", "bdi", "/devices/virtual/bdi/0:45", false, false},
        UeventCase{"FuseUnmount", "remove", "bdi", "/devices/virtual/bdi/0:45", false, false},
        UeventCase{"ContainerVeth", "add", "net", "/devices/virtual/net/veth1a2b3c", false, false},
        UeventCase{"SnapLoopDevice", "add", "block", "/devices/virtual/block/loop7", false, false},
        UeventCase{"ModuleLoaded", "add", "module", "/module/fuse", false, false},
        UeventCase{"DriverRegistered", "add", "drivers", "/bus/usb/drivers/usbhid", false, false},
        UeventCase{"GpuChanged", "change", "pci", "/devices/pci0000:00/0000:00:01.0/0000:01:00.0", false, false},
        UeventCase{"DriverBound", "bind", "hid", "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:20A0:4173.0001",
                   false, false},
        UeventCase{"NoAction", nullptr, "pci", "/devices/pci0000:00/0000:00:01.0/0000:01:00.0", false, false},
        UeventCase{"NoSubsystem", "add", nullptr, "/devices/pci0000:00/0000:00:01.0/0000:01:00.0", true, false},
        UeventCase{"NoPath", "add", "pci", nullptr, false, false}),
    [](const auto& info) { return info.param.name; });

TEST(UeventWatchTest, AddUeventIsSeen) {
  SdEventLoop loop;
  int changes = 0;
  UeventWatch watch(loop, [&changes](bool) { ++changes; });
  if (const auto why = TriggerAddUevent()) GTEST_SKIP() << *why;
  EXPECT_TRUE(WaitUntil(loop, [&] { return changes > 0; }));
}

// Other devices' uevents may add notices while this runs (a device plugged meanwhile),
// so it counts at least one, and the same for both.
TEST_F(DeviceChangeMonitorTest, EverySubscriberGetsTheNoticeOfANewNode) {
  int first = 0;
  int second = 0;
  const base::Subscription firstListens = Count(first);
  const base::Subscription secondListens = Count(second);
  Touch(tree.Dev() / "hidraw0");
  ASSERT_TRUE(WaitUntil(loop, [&] { return first > 0; }));
  EXPECT_EQ(first, second);
}

TEST_F(DeviceChangeMonitorTest, ASubscriberThatStopsListeningHearsNoMoreNotices) {
  int stopped = 0;
  int staying = 0;
  base::Subscription stoppedListens = Count(stopped);
  const base::Subscription stayingListens = Count(staying);
  Touch(tree.Dev() / "hidraw0");
  ASSERT_TRUE(WaitUntil(loop, [&] { return stopped > 0; }));

  stoppedListens.Reset();
  const int stoppedBefore = stopped;
  const int stayingBefore = staying;
  Touch(tree.Dev() / "hidraw1");
  ASSERT_TRUE(WaitUntil(loop, [&] { return staying > stayingBefore; }));
  EXPECT_EQ(stopped, stoppedBefore);
}

// The first subscriber's handling ends the second's subscription (a window that stops
// watching devices on a notice): the second is not called for that notice.
TEST_F(DeviceChangeMonitorTest, ASubscriptionEndedDuringANoticeIsNotCalledForIt) {
  int first = 0;
  int second = 0;
  base::Subscription secondListens;
  const base::Subscription firstListens = monitor.Subscribe([&] {
    ++first;
    secondListens.Reset();
  });
  secondListens = Count(second);
  Touch(tree.Dev() / "hidraw0");
  ASSERT_TRUE(WaitUntil(loop, [&] { return first > 0; }));
  EXPECT_EQ(second, 0);
}

// The emulator's GPUs come and go as entries in SYSFS/bus/pci/devices, with no uevent.
TEST_F(DeviceChangeMonitorTest, APciDeviceEntryMadeOrRemovedIsANotice) {
  int notices = 0;
  const base::Subscription listens = Count(notices);
  const fs::path entry = tree.Sys() / "bus/pci/devices/0000:01:00.0";
  fs::create_directory_symlink(tree.Store(), entry);
  ASSERT_TRUE(WaitUntil(loop, [&] { return notices > 0; }));
  const int afterAdd = notices;
  fs::remove(entry);
  EXPECT_TRUE(WaitUntil(loop, [&] { return notices > afterAdd; }));
}

// What another look found is a notice like any event: gathered, then given to each.
TEST_F(DeviceChangeMonitorTest, AChangeNotedFromOutsideReachesEverySubscriber) {
  int first = 0;
  int second = 0;
  const base::Subscription firstListens = Count(first);
  const base::Subscription secondListens = Count(second);
  monitor.NoteChange();
  monitor.NoteChange();
  ASSERT_TRUE(WaitUntil(loop, [&] { return first > 0 && second > 0; }));
  EXPECT_EQ(first, second);
}

// Which changes reach the HID side: only those that can change the hidraw nodes, while
// every change reaches the monitor's own subscribers.
struct ChangeCase {
  std::string name;
  std::function<void(const SysfsTree&, DeviceChangeMonitor&)> change;
  bool hidNotice;
};

void PrintTo(const ChangeCase& change, std::ostream* out) { *out << change.name; }

// Counts every notice and those of the HID side.
class HidNodeNoticeTest : public WithMonitor<::testing::TestWithParam<ChangeCase>> {
 protected:
  int notices = 0;
  int hidNotices = 0;
  const base::Subscription listens = Count(notices);
  const base::Subscription hidListens = CountHidNotices(hidNotices);
};

TEST_P(HidNodeNoticeTest, ComesOnlyForChangesThatCanTouchTheHidrawNodes) {
  GetParam().change(tree, monitor);
  ASSERT_TRUE(WaitUntil(loop, [&] { return notices > 0; }));
  EXPECT_EQ(hidNotices > 0, GetParam().hidNotice);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, HidNodeNoticeTest,
    ::testing::Values(ChangeCase{"HidrawEntryInDev", [](const SysfsTree& t, DeviceChangeMonitor&) { Touch(t.Dev() / "hidraw0"); },
                                 true},
                      ChangeCase{"PciDeviceEntry",
                                 [](const SysfsTree& t, DeviceChangeMonitor&) {
                                   fs::create_directory_symlink(t.Store(), t.Sys() / "bus/pci/devices/0000:01:00.0");
                                 },
                                 false},
                      ChangeCase{"NotedFromOutside", [](const SysfsTree&, DeviceChangeMonitor& m) { m.NoteChange(); },
                                 false}),
    [](const auto& info) { return info.param.name; });

// A synthetic "add" uevent of a perf event source is a device change for the windows,
// and nothing the HID side needs to rescan for. This machine has no HID device that
// could raise one meanwhile.
TEST_F(HidNodeNoticeTest, AUeventOfAnotherSubsystemDoesNotReachTheHidSide) {
  if (const auto why = TriggerAddUevent()) GTEST_SKIP() << *why;
  ASSERT_TRUE(WaitUntil(loop, [&] { return notices > 0; }));
  EXPECT_EQ(hidNotices, 0);
}

}  // namespace
