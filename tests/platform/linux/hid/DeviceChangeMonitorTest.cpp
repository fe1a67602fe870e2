#include "platform/linux/hid/DeviceChangeMonitor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "HidrawFixtures.h"

namespace {

using namespace hidraw_test;
using platform::linux_backend::DeviceChangeMonitor;
using platform::linux_backend::EntryWatch;
using platform::linux_backend::MeaningOfUevent;
using platform::linux_backend::UeventMeaning;
using platform::linux_backend::ParseKernelUevent;
using platform::linux_backend::UeventSource;
using platform::linux_backend::UeventWatch;
using namespace std::string_literals;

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
  const auto text = [](const char* field) { return field != nullptr ? std::string_view(field) : std::string_view(); };
  const UeventMeaning meaning = MeaningOfUevent({text(c.action), text(c.subsystem), text(c.devpath)});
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

struct KernelMessageCase {
  std::string name;
  std::string message;
  std::optional<std::string> action;  // nullopt: not a uevent
  std::string subsystem;
  std::string devpath;
};

void PrintTo(const KernelMessageCase& c, std::ostream* out) { *out << c.name; }

class KernelUeventTest : public ::testing::TestWithParam<KernelMessageCase> {};

TEST_P(KernelUeventTest, ReadsActionSubsystemAndPath) {
  const KernelMessageCase& c = GetParam();
  const auto event = ParseKernelUevent(c.message);
  ASSERT_EQ(event.has_value(), c.action.has_value());
  if (!event) return;
  EXPECT_EQ(event->action, *c.action);
  EXPECT_EQ(event->subsystem, c.subsystem);
  EXPECT_EQ(event->devpath, c.devpath);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, KernelUeventTest,
    ::testing::Values(
        KernelMessageCase{"HidrawAdd",
                          "add@/devices/virtual/hidraw0\0ACTION=add\0DEVPATH=/devices/virtual/hidraw0\0"
                          "SUBSYSTEM=hidraw\0SEQNUM=7\0"s,
                          "add", "hidraw", "/devices/virtual/hidraw0"},
        KernelMessageCase{"HidRemove", "remove@/devices/x/0003:20A0:4173.0001\0SUBSYSTEM=hid\0ACTION=remove\0"s,
                          "remove", "hid", "/devices/x/0003:20A0:4173.0001"},
        KernelMessageCase{"OtherAction", "bind@/devices/x\0ACTION=bind\0SUBSYSTEM=usb\0"s, "bind", "usb", "/devices/x"},
        KernelMessageCase{"EmptySubsystem", "change@/devices/x\0ACTION=change\0SUBSYSTEM=\0"s, "change", "", "/devices/x"},
        KernelMessageCase{"NoSubsystem", "add@/devices/x\0ACTION=add\0DEVPATH=/devices/x\0"s, std::nullopt, "", ""},
        KernelMessageCase{"NoAction", "add@/devices/x\0SUBSYSTEM=hid\0"s, std::nullopt, "", ""},
        KernelMessageCase{"Truncated", "add@/devices/x\0ACTION=add\0SUBSYSTEM=hid"s, std::nullopt, "", ""},
        KernelMessageCase{"HeaderWithoutPath", "add@devices\0ACTION=add\0SUBSYSTEM=hid\0"s, std::nullopt, "", ""},
        KernelMessageCase{"HeaderWithoutAction", "@/devices/x\0ACTION=add\0SUBSYSTEM=hid\0"s, std::nullopt, "", ""},
        KernelMessageCase{"UdevMessage", "libudev\0\xfe\xed\xca\xfe\0ACTION=add\0SUBSYSTEM=hid\0"s, std::nullopt,
                          "", ""},
        KernelMessageCase{"Empty", ""s, std::nullopt, "", ""}),
    [](const auto& info) { return info.param.name; });

// The body on a thread of its own inside a network namespace made for it, so that the
// uevent messages it sends reach no other listener on the machine; the reason when no
// namespace can be made.
std::optional<std::string> InOwnNetworkNamespace(const std::function<void()>& body) {
  std::optional<std::string> skipped;
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      skipped = "a network namespace needs root: "s + std::strerror(errno);
      return;
    }
    body();
  }).join();
  return skipped;
}

// Sends a message to a uevent group as a process of the namespace can.
void SendToUeventGroup(unsigned group, const std::string& message) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_groups = group;
  const ssize_t sent = sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  close(fd);
  ASSERT_EQ(sent, static_cast<ssize_t>(message.size())) << std::strerror(errno);
}

// A message as udevd sends one for a device it has set up: its header, then the
// device's properties.
std::string UdevMessage(const std::string& action, const std::string& subsystem) {
  const std::string properties = "ACTION="s + action + "\0DEVPATH=/devices/kestrune/test\0SUBSYSTEM="s +
                                 subsystem + "\0SEQNUM=4242\0"s;
  constexpr std::uint32_t kHeaderSize = 40;
  const std::uint32_t fields[] = {htonl(0xfeedcafe), kHeaderSize, kHeaderSize,
                                  static_cast<std::uint32_t>(properties.size()), 0, 0, 0, 0};
  std::string message("libudev\0"s);
  message.append(reinterpret_cast<const char*>(fields), sizeof fields);
  return message + properties;
}

struct UdevEventCase {
  std::string name;
  std::string action;
  std::string subsystem;
  bool hidChange;
};

void PrintTo(const UdevEventCase& c, std::ostream* out) { *out << c.name; }

class UdevUeventWatchTest : public ::testing::TestWithParam<UdevEventCase> {};

// Each case's event comes between a "change" of a hidraw node, which is no notice, and
// the "add" of another subsystem's device, which is one but no HID change: the first
// notice tells whether the case's event was a HID change.
TEST_P(UdevUeventWatchTest, NoticesAddAndRemoveAndTellsTheHidSide) {
  const UdevEventCase& c = GetParam();
  const auto skipped = InOwnNetworkNamespace([&] {
    SdEventLoop loop;
    std::vector<bool> notices;
    UeventWatch watch(loop, UeventSource::kUdev, [&notices](bool hidChanged) { notices.push_back(hidChanged); });
    SendToUeventGroup(2, UdevMessage("change", "hidraw"));
    SendToUeventGroup(2, UdevMessage(c.action, c.subsystem));
    SendToUeventGroup(2, UdevMessage("add", "mem"));
    ASSERT_TRUE(WaitUntil(loop, [&] { return !notices.empty(); }));
    EXPECT_EQ(notices.front(), c.hidChange);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

INSTANTIATE_TEST_SUITE_P(Events, UdevUeventWatchTest,
                         ::testing::Values(UdevEventCase{"HidrawAdded", "add", "hidraw", true},
                                           UdevEventCase{"HidRemoved", "remove", "hid", true},
                                           UdevEventCase{"OtherAdded", "add", "usb", false},
                                           UdevEventCase{"HidBound", "bind", "hid", false},
                                           UdevEventCase{"HidrawChanged", "change", "hidraw", false}),
                         [](const auto& info) { return info.param.name; });

// Any root process of the namespace may send to the kernel's group; a forged hidraw
// uevent, sent before a real one, must not reach the HID side.
TEST(UeventWatchTest, KernelUeventsOnlyFromTheKernel) {
  const auto skipped = InOwnNetworkNamespace([] {
    SdEventLoop loop;
    std::vector<bool> notices;
    UeventWatch watch(loop, UeventSource::kKernel, [&notices](bool hidChanged) { notices.push_back(hidChanged); });
    SendToUeventGroup(1, "add@/devices/virtual/hidraw/hidraw9\0ACTION=add\0SUBSYSTEM=hidraw\0SEQNUM=1\0"s);
    if (const auto why = TriggerAddUevent()) GTEST_SKIP() << *why;
    ASSERT_TRUE(WaitUntil(loop, [&] { return !notices.empty(); }));
    for (const bool hidChanged : notices) EXPECT_FALSE(hidChanged);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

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
