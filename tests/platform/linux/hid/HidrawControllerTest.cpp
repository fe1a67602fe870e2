#include "platform/linux/hid/HidrawController.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HidrawFixtures.h"
#include "ManualNotices.h"

namespace {

using namespace hidraw_test;
using platform::linux_backend::HidrawController;
using platform::linux_backend::HidrawDevice;

constexpr char kWatchdog[] = "HID KESTRUNE";
// Writes go through the device's writer thread; a file takes them at once.
constexpr auto kWriteWait = std::chrono::seconds(5);

// Notices the test raises by hand, to every subscriber still listening.
struct Report {
  std::uint8_t reportId;
  Bytes data;
  bool operator==(const Report&) const = default;
};

// Closes a descriptor the test opened, whatever the test's outcome.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class HidrawControllerTest : public ::testing::Test {
 protected:
  // The controller takes its roots from the environment when it is made; the tree
  // sets them first.
  SysfsTree tree;
  SdEventLoop loop;
  ManualNotices notices;
  std::unique_ptr<HidrawController> controller;
  int deviceChanges = 0;
  std::vector<Report> received;

  void Start(platform::linux_backend::StandInTiming standInTiming = {}) {
    controller = std::make_unique<HidrawController>(loop, notices, kWatchdog, standInTiming);
    controller->OnDeviceChange = [this] { ++deviceChanges; };
    controller->OnDeviceData = [this](platform::HidDevice&, std::uint8_t reportId, const std::uint8_t* data,
                                      std::size_t size) { received.push_back({reportId, Bytes(data, data + size)}); };
    controller->Start();
    HandleReady(loop);
  }

  std::vector<std::pair<int, std::string>> Listed() {
    std::vector<std::pair<int, std::string>> listed;
    controller->OnEnumerate = [&listed](platform::HidDevice& device, int index) {
      listed.emplace_back(index, device.ProductString());
      return true;
    };
    controller->Enumerate();
    return listed;
  }

  // Checks the first listed device out during its enumeration callback, as the main
  // window does.
  std::shared_ptr<HidrawDevice> CheckOutFirst() {
    std::shared_ptr<platform::HidDevice> checkedOut;
    controller->OnEnumerate = [&](platform::HidDevice&, int index) {
      checkedOut = controller->CheckOutByIndex(index);
      return false;
    };
    controller->Enumerate();
    return std::dynamic_pointer_cast<HidrawDevice>(checkedOut);
  }

  // Checks every listed device out, in list order, as the main window does after each
  // device change.
  std::vector<std::shared_ptr<platform::HidDevice>> CheckOutAll() {
    std::vector<std::shared_ptr<platform::HidDevice>> checkedOut;
    controller->OnEnumerate = [&](platform::HidDevice&, int index) {
      if (auto device = controller->CheckOutByIndex(index)) checkedOut.push_back(std::move(device));
      return true;
    };
    controller->Enumerate();
    return checkedOut;
  }

  SysfsTree::HidDevice Watchdog(Bytes descriptor = VendorDescriptor(64)) {
    return {.usbProduct = kWatchdog, .onUsb = true, .hidName = "Kestrune HID KESTRUNE", .descriptor = descriptor};
  }
};

Bytes Command(std::size_t length, std::uint8_t reportId = 0) {
  Bytes report(length, 0);
  report[0] = reportId;
  for (std::size_t i = 1; i < length; ++i) report[i] = static_cast<std::uint8_t>(i);
  return report;
}

std::string AsText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

TEST_F(HidrawControllerTest, ListsNodesInNumberOrderWithTheirProductStrings) {
  tree.AddHidraw(10, Watchdog());  // the USB product wins over the HID name
  tree.AddFileNode(10);
  tree.AddHidraw(2, {.usbProduct = std::nullopt, .onUsb = false, .hidName = "Keyboard K380"});
  tree.AddFileNode(2);
  tree.AddHidraw(1, {.usbProduct = std::nullopt, .onUsb = true, .hidName = "Kestrune HID KESTRUNE"});
  tree.AddFileNode(1);
  tree.AddHidraw(3, Watchdog());  // in sysfs, but its node is not made yet
  Start();

  const std::vector<std::pair<int, std::string>> expected = {{0, ""}, {1, "Keyboard K380"}, {2, kWatchdog}};
  EXPECT_EQ(Listed(), expected);
}

TEST_F(HidrawControllerTest, EnumerationStopsWhenTheHandlerSaysSo) {
  for (unsigned number : {0U, 1U}) {
    tree.AddHidraw(number, Watchdog());
    tree.AddFileNode(number);
  }
  Start();
  int calls = 0;
  controller->OnEnumerate = [&calls](platform::HidDevice&, int) { return ++calls < 1; };
  controller->Enumerate();
  EXPECT_EQ(calls, 1);
}

TEST_F(HidrawControllerTest, RaisesTheDeviceChangeOnceStartedAndThenOnlyWhenTheNodesChanged) {
  tree.AddHidraw(0, Watchdog());
  tree.AddFileNode(0);
  controller = std::make_unique<HidrawController>(loop, notices, kWatchdog);
  controller->OnDeviceChange = [this] { ++deviceChanges; };
  controller->Start();
  EXPECT_EQ(deviceChanges, 0) << "the first change waits for the loop";
  HandleReady(loop);
  EXPECT_EQ(deviceChanges, 1);

  notices.Raise();
  EXPECT_EQ(deviceChanges, 1) << "a notice that changed nothing";

  tree.AddHidraw(1, Watchdog());
  notices.Raise();
  EXPECT_EQ(deviceChanges, 1) << "a node in sysfs whose device node is not made yet";

  tree.AddFileNode(1);
  notices.Raise();
  EXPECT_EQ(deviceChanges, 2) << "a node added";

  tree.AddHidraw(0, {.usbProduct = "Other Device"});
  notices.Raise();
  EXPECT_EQ(deviceChanges, 3) << "hidraw0 now stands for another device";
  EXPECT_EQ(Listed().front().second, "Other Device");

  tree.RemoveNode(1);
  notices.Raise();
  EXPECT_EQ(deviceChanges, 4) << "a node removed";
  EXPECT_EQ(Listed().size(), 1U);
}

// The notices outlive the controller, as in the program, where they are made first.
TEST_F(HidrawControllerTest, ListensToTheNoticesForAsLongAsItLives) {
  tree.AddHidraw(0, Watchdog());
  tree.AddFileNode(0);
  Start();
  EXPECT_EQ(notices.Listening(), 1U);
  controller.reset();
  EXPECT_EQ(notices.Listening(), 0U);
  tree.AddHidraw(1, Watchdog());
  tree.AddFileNode(1);
  notices.Raise();
  EXPECT_EQ(deviceChanges, 1) << "only the first change, before the controller went";
}

struct LengthCase {
  std::string name;
  std::optional<Bytes> descriptor;
  std::uint16_t outputReportByteLength;
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class OutputLengthTest : public HidrawControllerTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(OutputLengthTest, ComesFromTheReportDescriptor) {
  SysfsTree::HidDevice device = Watchdog();
  device.descriptor = GetParam().descriptor;
  tree.AddHidraw(0, device);
  tree.AddFileNode(0);
  Start();
  const auto checkedOut = CheckOutFirst();
  ASSERT_NE(checkedOut, nullptr);
  EXPECT_EQ(checkedOut->OutputReportByteLength(), GetParam().outputReportByteLength);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, OutputLengthTest,
                         ::testing::Values(LengthCase{"Watchdog", VendorDescriptor(64), 65},
                                           LengthCase{"EightByteReports", VendorDescriptor(8), 9},
                                           LengthCase{"ReportIds", NumberedDescriptor(), 32},
                                           LengthCase{"MouseHasNoOutput", MouseDescriptor(), 0},
                                           LengthCase{"Malformed", Bytes{0xA1, 0x01}, 0},
                                           LengthCase{"Unreadable", std::nullopt, 0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(HidrawControllerTest, WritesEachReportToTheNodeUntilTheDeviceIsCheckedIn) {
  tree.AddHidraw(0, Watchdog());
  const fs::path node = tree.AddFileNode(0);
  Start();
  const auto device = CheckOutFirst();
  ASSERT_NE(device, nullptr);

  const Bytes heartbeat = Command(65);
  device->WriteReport(heartbeat.data(), heartbeat.size());
  EXPECT_EQ(device->AwaitWrites(kWriteWait).status, platform::WriteOutcome::Status::Refused);
  EXPECT_EQ(ReadFile(node), "") << "written before the node was this instance's to write";
  ASSERT_EQ(device->TryToFeed(), platform::Feeding::Feeds);
  device->WriteReport(heartbeat.data(), heartbeat.size());
  EXPECT_EQ(device->AwaitWrites(kWriteWait).status, platform::WriteOutcome::Status::Written);
  EXPECT_EQ(ReadFile(node), AsText(heartbeat));
  device->WriteReport(heartbeat.data(), 0);
  device->AwaitWrites(kWriteWait);
  EXPECT_EQ(ReadFile(node), AsText(heartbeat)) << "a length of 0 writes nothing";

  controller->CheckIn(device);
  device->WriteReport(heartbeat.data(), heartbeat.size());
  EXPECT_EQ(device->AwaitWrites(kWriteWait).status, platform::WriteOutcome::Status::Refused);
  EXPECT_EQ(ReadFile(node), AsText(heartbeat)) << "a returned device writes nothing";

  // A fresh object stands in the list for the node and can be checked out again; it
  // writes through the writer the returned one handed over, after what that wrote.
  const auto again = CheckOutFirst();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, device);
  EXPECT_EQ(again->TryToFeed(), platform::Feeding::Feeds) << "the writer handed over keeps the lock";
  const Bytes request = Command(65, 0x5A);
  again->WriteReport(request.data(), request.size());
  again->AwaitWrites(kWriteWait);
  EXPECT_EQ(ReadFile(node), AsText(heartbeat) + AsText(request));
}

// Whether some open file of the node holds its exclusive lock, as another instance on
// the machine would find it.
bool NodeLocked(const fs::path& node) {
  Fd probe(open(node.c_str(), O_RDONLY | O_CLOEXEC));
  if (flock(probe.get(), LOCK_EX | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

// One writer on the machine per node: while another open file of the node (another
// instance's) holds its lock, the device stands by, writes nothing and tells who holds
// it; once that one lets go, one try takes the node. The lock then goes with the writer
// through a give-back, and the kernel drops it once the device is let go for good.
TEST_F(HidrawControllerTest, StandsByWhileAnotherOpenFileHoldsTheNodesLock) {
  tree.AddHidraw(0, Watchdog());
  const fs::path node = tree.AddFileNode(0);
  Fd otherInstance(open(node.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_EQ(flock(otherInstance.get(), LOCK_EX | LOCK_NB), 0);
  Start();
  auto device = CheckOutFirst();
  ASSERT_NE(device, nullptr);

  const Bytes heartbeat = Command(65);
  EXPECT_EQ(device->TryToFeed(), platform::Feeding::StandsBy);
  EXPECT_EQ(device->TryToFeed(), platform::Feeding::StandsBy) << "tried again, still held";
  device->WriteReport(heartbeat.data(), heartbeat.size());
  device->WriteHeartbeat(heartbeat.data(), heartbeat.size(), [heartbeat] { return heartbeat; });
  EXPECT_EQ(device->AwaitWrites(kWriteWait).status, platform::WriteOutcome::Status::Refused);
  EXPECT_EQ(ReadFile(node), "") << "a device standing by wrote";
  const passwd* user = getpwuid(geteuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(device->OtherFeeder(), "PID " + std::to_string(getpid()) + ", user " + user->pw_name);

  otherInstance.Close();
  EXPECT_EQ(device->TryToFeed(), platform::Feeding::Feeds);
  EXPECT_EQ(device->OtherFeeder(), "");
  EXPECT_TRUE(NodeLocked(node));
  device->WriteReport(heartbeat.data(), heartbeat.size());
  EXPECT_EQ(device->AwaitWrites(kWriteWait).status, platform::WriteOutcome::Status::Written);
  EXPECT_EQ(ReadFile(node), AsText(heartbeat));

  controller->CheckIn(device);
  device = CheckOutFirst();
  EXPECT_EQ(device->TryToFeed(), platform::Feeding::Feeds);
  EXPECT_TRUE(NodeLocked(node)) << "the lock went with the give-back";

  // The node goes: the device is let go, and its open files close on a thread of their own.
  tree.RemoveNode(0);
  notices.Raise();
  device.reset();
  EXPECT_TRUE(WaitUntil(loop, [&] { return !NodeLocked(node); })) << "the lock outlived the device";
}

// On each device change the main window gives back every device and checks the
// watchdogs out again, and its thread may be held in the middle (by the display
// server). Two watchdogs, of which the program feeds the first: the first one's writer
// still stands in for a late heartbeat until the program has let that device go, while
// the second, never fed, gets nothing at all.
using Devices = std::vector<std::shared_ptr<platform::HidDevice>>;
class GiveBackTest;

struct GiveBackCase {
  std::string name;
  std::function<void(GiveBackTest& test, Devices& devices)> after;  // what follows the heartbeat
  bool standsIn;
};

void PrintTo(const GiveBackCase& c, std::ostream* out) { *out << c.name; }

class GiveBackTest : public HidrawControllerTest, public ::testing::WithParamInterface<GiveBackCase> {
 public:
  void CheckInAll(Devices& devices) {
    for (const auto& device : devices) controller->CheckIn(device);
    // The program's own references go too: what stands in must not need them.
    devices.clear();
  }
  Devices TakeAgain() { return CheckOutAll(); }
  void EnumerateOnly() { Listed(); }
  void UnplugFirst() {
    tree.RemoveNode(0);
    notices.Raise();
  }
};

// Reports every 100 ms once 50 ms late; the bound lies far beyond the test.
const platform::linux_backend::StandInTiming kQuickStandIn{
    .period = std::chrono::milliseconds(100), .lateness = std::chrono::milliseconds(50), .bound = std::chrono::seconds(30)};

TEST_P(GiveBackTest, OnlyTheFedWatchdogsWriterStandsInUntilTheProgramLetsItGo) {
  tree.AddHidraw(0, Watchdog());
  const fs::path fed = tree.AddFileNode(0);
  tree.AddHidraw(1, Watchdog());
  const fs::path neverFed = tree.AddFileNode(1);
  Start(kQuickStandIn);
  Devices devices = CheckOutAll();
  ASSERT_EQ(devices.size(), 2U);
  ASSERT_EQ(devices[0]->TryToFeed(), platform::Feeding::Feeds);

  const Bytes heartbeat = Command(65);
  Bytes standIn = heartbeat;
  standIn[1] = 0xEE;
  devices[0]->WriteHeartbeat(heartbeat.data(), heartbeat.size(), [standIn] { return standIn; });
  ASSERT_EQ(devices[0]->AwaitWrites(kWriteWait).status, platform::WriteOutcome::Status::Written);
  GetParam().after(*this, devices);
  // A stand-in that came before the program let go counts for nothing either way.
  const std::size_t afterwards = ReadFile(fed).size();

  // Three stand-ins take 350 ms; nothing in 800 ms shows that none come.
  const auto standIns = [&] { return (ReadFile(fed).size() - afterwards) / standIn.size(); };
  WaitUntil(loop, [&] { return standIns() >= 3; },
            GetParam().standsIn ? std::chrono::milliseconds(kWriteWait) : std::chrono::milliseconds(800));
  const std::string written = ReadFile(fed);
  if (GetParam().standsIn) {
    ASSERT_GE(standIns(), 3U) << "nothing stood in after the give-back";
    EXPECT_EQ(written.substr(0, heartbeat.size()), AsText(heartbeat));
    EXPECT_EQ(written.substr(written.size() - standIn.size()), AsText(standIn));
  } else {
    EXPECT_EQ(written.size(), afterwards) << "stood in for a device the program let go";
  }
  EXPECT_EQ(ReadFile(neverFed), "") << "a watchdog the program never fed was fed";
}

INSTANTIATE_TEST_SUITE_P(Cases, GiveBackTest,
                         ::testing::Values(GiveBackCase{"TakenAgain",
                                                        [](GiveBackTest& t, Devices& devices) {
                                                          t.CheckInAll(devices);
                                                          devices = t.TakeAgain();
                                                        },
                                                        true},
                                           GiveBackCase{"NotYetTakenAgain",
                                                        [](GiveBackTest& t, Devices& devices) { t.CheckInAll(devices); },
                                                        true},
                                           GiveBackCase{"LeftOutOfTheEnumeration",
                                                        [](GiveBackTest& t, Devices& devices) {
                                                          t.CheckInAll(devices);
                                                          t.EnumerateOnly();
                                                        },
                                                        false},
                                           GiveBackCase{"ItsNodeWent",
                                                        [](GiveBackTest& t, Devices& devices) {
                                                          t.UnplugFirst();
                                                          t.CheckInAll(devices);
                                                          devices = t.TakeAgain();
                                                        },
                                                        false},
                                           GiveBackCase{"ToldItIsFedNoMore",
                                                        [](GiveBackTest& t, Devices& devices) {
                                                          devices[0]->StopStandingIn();
                                                          t.CheckInAll(devices);
                                                          devices = t.TakeAgain();
                                                        },
                                                        false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(HidrawControllerTest, ReportIdZeroGoesToTheLongestOutputReportOfADeviceWithIds) {
  tree.AddHidraw(0, Watchdog(NumberedDescriptor()));
  const fs::path node = tree.AddFileNode(0);
  Start();
  const auto device = CheckOutFirst();
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->TryToFeed(), platform::Feeding::Feeds);

  Bytes expected = Command(32);
  device->WriteReport(expected.data(), expected.size());
  expected[0] = 2;
  const Bytes numbered = Command(8, 1);
  device->WriteReport(numbered.data(), numbered.size());
  device->AwaitWrites(kWriteWait);
  EXPECT_EQ(ReadFile(node), AsText(expected) + AsText(numbered)) << "an ID the caller gives is kept";
}

TEST_F(HidrawControllerTest, LendsEachListedDeviceOnceAndNothingElse) {
  tree.AddHidraw(0, Watchdog());
  tree.AddFileNode(0);
  Start();
  std::vector<bool> lent;
  controller->OnEnumerate = [&](platform::HidDevice&, int index) {
    for (int asked : {-1, index + 1, index, index}) lent.push_back(controller->CheckOutByIndex(asked) != nullptr);
    return true;
  };
  controller->Enumerate();
  EXPECT_EQ(lent, (std::vector<bool>{false, false, true, false}));
}

struct AccessCase {
  std::string name;
  mode_t mode;
  bool reading;
  bool writesLand;
};

void PrintTo(const AccessCase& c, std::ostream* out) { *out << c.name; }

class NodeAccessTest : public HidrawControllerTest, public ::testing::WithParamInterface<AccessCase> {};

// A node the user may not fully use is still listed and lent out; it gets a reader
// only when it can be read, and its writes land only when it can be written. The node
// is a FIFO, which the loop can watch as it does a real node; the test reads what the
// program wrote from its other end.
TEST_P(NodeAccessTest, OpensWithWhatAccessTheNodeGives) {
  tree.AddHidraw(0, Watchdog());
  const fs::path node = tree.AddFifoNode(0, GetParam().mode);
  Fd deviceEnd(open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(deviceEnd.get(), 0);
  const Bytes heartbeat = Command(65);
  {
    AccessAsNobody nobody;
    if (!nobody.Binds()) GTEST_SKIP() << "permissions cannot be made to bind for root here";
    Start();
    const auto device = CheckOutFirst();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->IsReading(), GetParam().reading);
    EXPECT_EQ(device->TryToFeed(), platform::Feeding::Feeds);
    device->WriteReport(heartbeat.data(), heartbeat.size());
    device->AwaitWrites(kWriteWait);
  }
  Bytes landed(heartbeat.size() + 1);
  const ssize_t count = read(deviceEnd.get(), landed.data(), landed.size());
  landed.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  EXPECT_EQ(landed, GetParam().writesLand ? heartbeat : Bytes());
}

INSTANTIATE_TEST_SUITE_P(Modes, NodeAccessTest,
                         ::testing::Values(AccessCase{"ReadWrite", 0666, true, true},
                                           AccessCase{"ReadOnly", 0444, true, false},
                                           AccessCase{"WriteOnly", 0222, false, true},
                                           AccessCase{"NoAccess", 0000, false, false}),
                         [](const auto& info) { return info.param.name; });

struct ReadCase {
  std::string name;
  Bytes descriptor;
  Bytes readFromNode;
  Report delivered;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadReportsTest : public HidrawControllerTest, public ::testing::WithParamInterface<ReadCase> {};

// hidraw gives the ID byte only for devices that number their reports.
TEST_P(ReadReportsTest, HandsEachReportToTheDataEvent) {
  tree.AddHidraw(0, Watchdog(GetParam().descriptor));
  const fs::path fifo = tree.AddFifoNode(0);
  Start();
  const auto device = CheckOutFirst();
  ASSERT_NE(device, nullptr);
  // Read-write, so that the test's end never sees the FIFO without a reader.
  Fd device_end(open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(device_end.get(), 0);

  const Bytes& report = GetParam().readFromNode;
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(write(device_end.get(), report.data(), report.size()), static_cast<ssize_t>(report.size()));
    ASSERT_TRUE(WaitUntil(loop, [&] { return received.size() == static_cast<std::size_t>(round); }));
    EXPECT_EQ(received.back(), GetParam().delivered);
  }
}

Bytes Numbered(std::uint8_t first, std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

Bytes WithId(std::uint8_t reportId, Bytes data) {
  data.insert(data.begin(), reportId);
  return data;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ReadReportsTest,
    ::testing::Values(ReadCase{"WithoutIds", VendorDescriptor(64), Numbered(90, 64), {0, Numbered(90, 64)}},
                      ReadCase{"WithIds", NumberedDescriptor(), WithId(3, Numbered(100, 63)), {3, Numbered(100, 63)}}),
    [](const auto& info) { return info.param.name; });

TEST_F(HidrawControllerTest, DataHandlerMayGiveTheDeviceBackAndDropItsLastReference) {
  tree.AddHidraw(0, Watchdog());
  const fs::path fifo = tree.AddFifoNode(0);
  Start();
  std::shared_ptr<HidrawDevice> device = CheckOutFirst();
  ASSERT_NE(device, nullptr);
  const std::weak_ptr<HidrawDevice> watched = device;
  int reports = 0;
  controller->OnDeviceData = [&](platform::HidDevice&, std::uint8_t, const std::uint8_t*, std::size_t) {
    ++reports;
    controller->CheckIn(device);
    device.reset();
  };
  Fd device_end(open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(device_end.get(), 0);
  const Bytes report = Numbered(0, 64);
  ASSERT_EQ(write(device_end.get(), report.data(), report.size()), 64);
  ASSERT_TRUE(WaitUntil(loop, [&] { return reports == 1; }));

  ASSERT_EQ(write(device_end.get(), report.data(), report.size()), 64);
  HandleReady(loop);
  EXPECT_EQ(reports, 1) << "a returned device reads nothing more";
  EXPECT_TRUE(watched.expired());
}

// A pseudo-terminal whose master the test closes: the node's side then fails every
// read and reports a hang-up, as a hidraw node does once its device is unplugged.
TEST_F(HidrawControllerTest, HangUpEndsTheReadingQuietly) {
  Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0 || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) {
    GTEST_SKIP() << "no pseudo-terminals here";
  }
  const std::string terminal = ptsname(master.get());
  Fd terminalEnd(open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(terminalEnd.get(), 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(terminalEnd.get(), &raw), 0);
  cfmakeraw(&raw);  // bytes pass as they are, with no echo
  ASSERT_EQ(tcsetattr(terminalEnd.get(), TCSANOW, &raw), 0);

  tree.AddHidraw(0, Watchdog());
  tree.LinkNode(0, terminal);
  Start();
  const auto device = CheckOutFirst();
  ASSERT_NE(device, nullptr);
  const Bytes report = Numbered(1, 64);
  ASSERT_EQ(write(master.get(), report.data(), report.size()), 64);
  ASSERT_TRUE(WaitUntil(loop, [&] { return !received.empty(); }));

  master.Close();
  EXPECT_TRUE(WaitUntil(loop, [&] { return !device->IsReading(); }));
  const Bytes heartbeat = Command(65);
  device->WriteReport(heartbeat.data(), heartbeat.size());  // fails, silently
  EXPECT_EQ(received.front(), (Report{0, report}));
}

TEST_F(HidrawControllerTest, LentDevicesStopReadingWhenTheControllerEnds) {
  tree.AddHidraw(0, Watchdog());
  tree.AddFifoNode(0);
  Start();
  const auto device = CheckOutFirst();
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->IsReading());
  controller.reset();
  EXPECT_FALSE(device->IsReading());
}

// Until udev has set a new node's permissions, it refuses to open: the device change
// waits for it (through short rescans), and does not wait forever.
TEST_F(HidrawControllerTest, NewNodeThatRefusesAccessIsWaitedForBriefly) {
  Start();
  ASSERT_EQ(deviceChanges, 1);
  tree.AddHidraw(0, Watchdog());
  const fs::path node = tree.AddFifoNode(0, 0);
  {
    AccessAsNobody nobody;
    if (!nobody.Binds()) GTEST_SKIP() << "permissions cannot be made to bind for root here";
    notices.Raise();
  }
  EXPECT_EQ(deviceChanges, 1) << "raised before the node could be opened";

  chmod(node.c_str(), 0666);
  AccessAsNobody nobody;
  ASSERT_TRUE(WaitUntil(loop, [&] { return deviceChanges == 2; }));
  const auto device = CheckOutFirst();
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->IsReading());
}

// Only the watchdog is worth waiting for: a mouse plugged while udev is slow must not
// delay the watchdog's first request.
TEST_F(HidrawControllerTest, OtherDevicesThatRefuseAccessAreNotWaitedFor) {
  Start();
  ASSERT_EQ(deviceChanges, 1);
  tree.AddHidraw(0, {.usbProduct = "USB Optical Mouse", .descriptor = MouseDescriptor()});
  tree.AddFifoNode(0, 0);
  AccessAsNobody nobody;
  if (!nobody.Binds()) GTEST_SKIP() << "permissions cannot be made to bind for root here";
  notices.Raise();
  EXPECT_EQ(deviceChanges, 2);
}

TEST_F(HidrawControllerTest, NodeThatKeepsRefusingAccessIsListedAfterTheRetries) {
  Start();
  tree.AddHidraw(0, Watchdog());
  tree.AddFileNode(0, fs::perms::none);
  AccessAsNobody nobody;
  if (!nobody.Binds()) GTEST_SKIP() << "permissions cannot be made to bind for root here";
  notices.Raise();
  ASSERT_TRUE(WaitUntil(loop, [&] { return deviceChanges == 2; }));
  EXPECT_EQ(Listed().size(), 1U);
}

}  // namespace
