// The emulator's hidraw nodes and sysfs tree, driven the way the program's backend
// drives real ones. Needs root and /dev/fuse.

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "E2eSupport.h"
#include "EmulatorHarness.h"
#include "WatchdogCodes.h"

namespace {
namespace fs = std::filesystem;
using emulator::EmulatorInstance;
using namespace watchdog_codes;

// Checks the emulated hidraw devices from outside, through the system calls a real client would
// make, and compares return values, errno and file contents with what hidraw and sysfs give. Each
// test gets its own emulator process from the fixture, plugs devices through the control client,
// then opens the nodes by their links and reads, writes, polls or locks them. Where a call has to
// block, it runs on a second thread, and the test waits for the emulator to report it as parked
// before changing the device. The last tests turn to the process itself: its clean end, its
// restart over a killed run and the folders it refuses.
std::string ReadAll(const fs::path& path) { return emulator::ReadTextFile(path.string()); }

// Owns one descriptor and closes it at the end of its scope, which the flock test uses to release
// a lock. A failed open may be stored as -1: the destructor skips it, and the test checks get().
// Copying is deleted because two owners would close the same number twice, the second time perhaps
// hitting a descriptor opened since.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A settings request in an output report of the given length.
std::vector<std::uint8_t> SettingsRequest(std::size_t size, std::uint8_t reportId = 0) {
  std::vector<std::uint8_t> bytes = Frame(kSettingsRequest, {}, reportId);
  // Pads with zeros to the full report length: 65 is the report number, 0 when the device uses
  // none, plus 64 bytes of data. A size below the frame's own length would cut the frame short.
  bytes.resize(size, 0);
  return bytes;
}

// Gives the events poll found, or 0 both when the time runs out and when poll itself fails. Only
// POLLIN is asked for, yet POLLERR and POLLHUP can come back too, since poll reports these
// unasked; the unplug test relies on that.
short PollEvents(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0 ? p.revents : 0;
}

class EmulatorNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp at once, so emulator_ stays null; TearDown still runs then and
    // has to check for it.
    SKIP_WITHOUT_EMULATOR();
    emulator_ = std::make_unique<EmulatorInstance>(KESTRUNE_EMULATOR_BINARY);
  }

  // Whatever a test did, the emulator ends cleanly on SIGTERM: a fault in its shutdown
  // (or a sanitizer's report, in a sanitized build) shows as another exit code.
  void TearDown() override {
    if (!emulator_) return;
    // Must be asked before Stop, after which the process is gone in either case. A test that ended
    // the emulator itself, by Stop or SIGKILL, has judged that end already, so its exit code is
    // not checked again here.
    const bool endedByTheTest = !emulator_->Process().Running();
    const int code = emulator_->Stop();
    if (!endedByTheTest) {
      EXPECT_EQ(code, 0) << emulator_->Errors();
    }
  }

  // Waits until the emulator holds this many blocked reads and poll waiters on the node,
  // so that what the test does next surely finds them waiting.
  bool WaitForWaiters(const std::string& node, std::size_t reads, std::size_t polls) {
    return e2e::WaitUntil([&] {
      const emulator::OpenFiles files = emulator_->Client().Files(node);
      // Both counts must match exactly in one and the same snapshot; a leftover waiter from an
      // earlier step would make this time out rather than pass.
      return files.blockedReads == reads && files.polls == polls;
    });
  }

  // Opens through the link in the device folder, as a client would. Non-blocking by default, so
  // that a read without a report fails with EAGAIN instead of hanging the test; tests that need a
  // parked read pass O_RDWR alone. Fd can be neither copied nor moved, so the return relies on
  // C++17 building it directly in the caller.
  Fd OpenNode(const std::string& node, int flags = O_RDWR | O_NONBLOCK) {
    return Fd(open((emulator_->DevRoot() / node).c_str(), flags | O_CLOEXEC));
  }

  std::unique_ptr<EmulatorInstance> emulator_;
};

TEST_F(EmulatorNodeTest, SysfsTreeIsShapedLikeTheKernels) {
  auto& ctl = emulator_->Client();
  const std::string node = ctl.Plug({"serial=KS-0042"}).node;
  ASSERT_EQ(node, "hidraw0");

  const fs::path classLink = emulator_->SysfsRoot() / "class/hidraw" / node;
  ASSERT_TRUE(fs::is_symlink(classLink));
  // A relative target resolves inside the emulator's own root wherever that lies, while an
  // absolute one would lead out of it.
  EXPECT_TRUE(fs::read_symlink(classLink).is_relative());
  const fs::path nodeDir = fs::canonical(classLink);
  EXPECT_EQ(nodeDir.parent_path().filename(), "hidraw");
  EXPECT_EQ(ReadAll(nodeDir / "dev"), "241:0\n");

  const fs::path hidDevice = fs::canonical(classLink / "device");
  // The node sits in <device>/hidraw/<node>, so the HID device is two levels above it, and the
  // "device" link has to lead to that same folder.
  EXPECT_EQ(hidDevice, nodeDir.parent_path().parent_path());
  // The name is bus, vendor, product and a running number, in hexadecimal: bus 0003 is USB. The
  // uevent's HID_ID carries the same three values, but with vendor and product padded to eight
  // digits.
  EXPECT_EQ(hidDevice.filename(), "0003:1209:0001.0001");
  const std::string uevent = ReadAll(hidDevice / "uevent");
  // Each expected line includes its newline, so a value with something extra at its end does not
  // pass.
  for (const char* line : {"HID_ID=0003:00001209:00000001\n", "HID_NAME=Kestrune HID KESTRUNE\n",
                           "HID_PHYS=usb-0000:00:14.0-1/input0\n", "HID_UNIQ=KS-0042\n"}) {
    EXPECT_NE(uevent.find(line), std::string::npos) << line << " in " << uevent;
  }
  EXPECT_FALSE(ReadAll(hidDevice / "report_descriptor").empty());

  const fs::path usbInterface = hidDevice.parent_path();
  EXPECT_EQ(usbInterface.filename(), "1-1:1.0");
  // The interface folder has no USB IDs, so a search that starts at the HID device must climb one
  // level further to find them.
  EXPECT_FALSE(fs::exists(usbInterface / "idVendor"));
  const fs::path usbDevice = usbInterface.parent_path();
  EXPECT_EQ(ReadAll(usbDevice / "idVendor"), "1209\n");
  EXPECT_EQ(ReadAll(usbDevice / "idProduct"), "0001\n");
  EXPECT_EQ(ReadAll(usbDevice / "manufacturer"), "Kestrune\n");
  EXPECT_EQ(ReadAll(usbDevice / "product"), "HID KESTRUNE\n");
  // Above it the root hub, a USB device too: walking up must stop at the first one.
  EXPECT_EQ(ReadAll(usbDevice.parent_path() / "idVendor"), "1d6b\n");

  const fs::path devLink = emulator_->DevRoot() / node;
  ASSERT_TRUE(fs::is_symlink(devLink));
  EXPECT_EQ(fs::read_symlink(devLink), emulator_->MountPoint() / node);

  ctl.Unplug(node);
  // symlink_status looks at the link itself. A plain exists() follows it and would also say false
  // for a dangling link left behind, which is just what this has to catch.
  EXPECT_FALSE(fs::exists(fs::symlink_status(devLink)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(classLink)));
  EXPECT_FALSE(fs::exists(usbDevice));
  EXPECT_TRUE(fs::exists(usbDevice.parent_path() / "idVendor"));
}

// One instance feeds a watchdog: the one whose open file of the node holds its
// exclusive flock. The kernel keeps these locks for the FUSE files as for a real node:
// every other open file of the node is refused until the holder's is closed.
TEST_F(EmulatorNodeTest, AnExclusiveFlockOfANodeRefusesItsOtherOpenFiles) {
  const std::string node = emulator_->Client().Plug({}).node;
  Fd other = OpenNode(node, O_WRONLY | O_NONBLOCK);
  ASSERT_GE(other.get(), 0);
  {
    Fd holder = OpenNode(node, O_WRONLY | O_NONBLOCK);
    ASSERT_GE(holder.get(), 0);
    // A flock belongs to the open file, not to the process, so two opens within this one test
    // compete just as two programs would.
    ASSERT_EQ(flock(holder.get(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    EXPECT_NE(flock(other.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
  }
  EXPECT_EQ(flock(other.get(), LOCK_EX | LOCK_NB), 0) << "the lock outlived its open file";
}

TEST_F(EmulatorNodeTest, ProductAndNameFollowTheUsbStrings) {
  struct Case {
    std::vector<std::string> options;
    bool hasProductFile;
    std::string hidName;
  };
  // The expected name is manufacturer and product joined by a space, but a product that already
  // begins with the manufacturer is not given it twice: "Kestrune Pad" stays as it is. With both
  // strings empty and no name given, the IDs make the name, padded to four digits: pid=12 becomes
  // "HID abcd:0012".
  const std::vector<Case> cases = {
      {{"product=USB Optical Mouse", "manufacturer=Logi"}, true, "Logi USB Optical Mouse"},
      {{"product=Kestrune Pad", "manufacturer=Kestrune"}, true, "Kestrune Pad"},
      {{"product=", "name=HID KESTRUNE"}, false, "HID KESTRUNE"},
      {{"product=", "manufacturer=", "vid=abcd", "pid=12"}, false, "HID abcd:0012"},
      {{"bus=uhid", "name=HID KESTRUNE"}, false, "HID KESTRUNE"},
  };
  for (const Case& c : cases) {
    const auto plugged = emulator_->Client().Plug(c.options);
    SCOPED_TRACE(plugged.node);
    const fs::path hidDevice = fs::canonical(emulator_->SysfsRoot() / "class/hidraw" / plugged.node / "device");
    EXPECT_EQ(fs::exists(hidDevice.parent_path().parent_path() / "product"), c.hasProductFile);
    // Looks at the first option only, so a case for a uhid device must list its bus first.
    EXPECT_EQ(c.options[0] == "bus=uhid", hidDevice.parent_path().filename() == "uhid");
    EXPECT_NE(ReadAll(hidDevice / "uevent").find("HID_NAME=" + c.hidName + "\n"), std::string::npos);
    const Fd fd = OpenNode(plugged.node);
    char name[256] = {};
    // The ioctl returns the length with the terminating zero: 13 for the 12 characters of "HID
    // KESTRUNE".
    EXPECT_EQ(ioctl(fd.get(), HIDIOCGRAWNAME(sizeof name), name), static_cast<int>(c.hidName.size() + 1));
    EXPECT_EQ(std::string(name), c.hidName);
  }
}

TEST_F(EmulatorNodeTest, IoctlsAnswerAsHidrawDoes) {
  const std::string node = emulator_->Client().Plug({"vid=16c0", "pid=05df"}).node;
  const Fd fd = OpenNode(node);
  ASSERT_GE(fd.get(), 0);

  int size = 0;
  ASSERT_EQ(ioctl(fd.get(), HIDIOCGRDESCSIZE, &size), 0);
  hidraw_report_descriptor descriptor{};
  // The size is an input here: it tells the ioctl how many descriptor bytes to copy, so it has to
  // be asked for first. The comparison with sysfs below then covers the length as well as the
  // bytes.
  descriptor.size = static_cast<__u32>(size);
  ASSERT_EQ(ioctl(fd.get(), HIDIOCGRDESC, &descriptor), 0);
  const std::string fromSysfs =
      ReadAll(emulator_->SysfsRoot() / "class/hidraw" / node / "device/report_descriptor");
  EXPECT_EQ(fromSysfs, std::string(reinterpret_cast<const char*>(descriptor.value), static_cast<std::size_t>(size)));

  hidraw_devinfo info{};
  ASSERT_EQ(ioctl(fd.get(), HIDIOCGRAWINFO, &info), 0);
  EXPECT_EQ(info.bustype, 3u);
  // The kernel's struct holds the IDs as signed 16-bit numbers; without the cast, one from 0x8000
  // up would compare as negative.
  EXPECT_EQ(static_cast<std::uint16_t>(info.vendor), 0x16c0);
  EXPECT_EQ(static_cast<std::uint16_t>(info.product), 0x05df);

  // A buffer too short for the name gets its first bytes, without a terminating zero.
  char shortName[4];
  EXPECT_EQ(ioctl(fd.get(), HIDIOCGRAWNAME(sizeof shortName), shortName), 4);
  EXPECT_EQ(std::string(shortName, 4), "Kest");

  char phys[64] = {};
  EXPECT_GT(ioctl(fd.get(), HIDIOCGRAWPHYS(sizeof phys), phys), 0);
  EXPECT_EQ(std::string(phys), "usb-0000:00:14.0-1/input0");
}

TEST_F(EmulatorNodeTest, OneWriteIsOneReportAndOneReadOneAnswer) {
  auto& ctl = emulator_->Client();
  const std::string node = ctl.Plug({}).node;
  // Gives the device recognisable settings, which come back in this order as the answer's payload:
  // 0, 2, 4, 255.
  ctl.Call({"set", node, "sound=0", "countdown=2", "version=4", "mode=255"});
  const Fd fd = OpenNode(node);

  std::uint8_t buffer[256];
  // Cleared so that an EAGAIN left from an earlier call cannot pass for this read's.
  errno = 0;
  EXPECT_EQ(read(fd.get(), buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(PollEvents(fd.get(), 0) & POLLIN, 0);

  const auto request = SettingsRequest(65);
  // The two clock readings bracket the write, and the logged time must fall between them, which
  // shows that the log uses the same monotonic clock as the tests.
  const std::uint64_t before = emulator::MonotonicNs();
  ASSERT_EQ(write(fd.get(), request.data(), request.size()), 65);
  const std::uint64_t after = emulator::MonotonicNs();

  EXPECT_NE(PollEvents(fd.get(), 5000) & POLLIN, 0);
  // The write counted 65 bytes with its leading report number, the answer 64: a device without
  // report IDs sends none in its input reports.
  ASSERT_EQ(read(fd.get(), buffer, sizeof buffer), 64);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 8), Frame(kSettingsReport, {0, 2, 4, 255}));
  EXPECT_EQ(read(fd.get(), buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EAGAIN);

  const auto log = ctl.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].node, node);
  EXPECT_EQ(log[0].bytes, request);
  EXPECT_GE(log[0].monotonicNs, before);
  EXPECT_LE(log[0].monotonicNs, after);
  // Log takes the first sequence number wanted, so asking from one past the only write gives
  // nothing.
  EXPECT_TRUE(ctl.Log(log[0].seq + 1).empty());
}

TEST_F(EmulatorNodeTest, InjectedReportsReachEveryReaderWhole) {
  auto& ctl = emulator_->Client();
  const std::string node = ctl.Plug({"in=8"}).node;
  // Both files are opened before the report is injected. Each has its own queue, so the read
  // through the first does not take the report from the second.
  const Fd first = OpenNode(node);
  const Fd second = OpenNode(node);
  const std::vector<std::uint8_t> report = Frame(kHoldReleasedReport, {9, 8, 7, 6});
  ctl.Inject(node, report);
  for (const Fd* fd : {&first, &second}) {
    std::uint8_t buffer[64];
    ASSERT_EQ(read(fd->get(), buffer, sizeof buffer), 8);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 8), report);
  }
  // A reader asking for less gets the start of the report, and the rest is gone.
  ctl.Inject(node, report);
  std::uint8_t head[3];
  EXPECT_EQ(read(first.get(), head, sizeof head), 3);
  // Five of the eight bytes were left over. Were they kept for the next read, as in a byte stream,
  // this would return them instead of failing.
  EXPECT_EQ(read(first.get(), head, sizeof head), -1);
}

TEST_F(EmulatorNodeTest, BlockingReadWaitsForTheNextReport) {
  auto& ctl = emulator_->Client();
  const std::string node = ctl.Plug({}).node;
  const Fd fd = OpenNode(node, O_RDWR);
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t buffer[64] = {};
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    return std::make_pair(n, std::vector<std::uint8_t>(buffer, buffer + 4));
  });
  // Without this wait the report could arrive before the read began, and the test would pass
  // without a read ever having blocked.
  ASSERT_TRUE(WaitForWaiters(node, 1, 0));
  // Parked in the emulator, the read cannot come back before a report does.
  EXPECT_EQ(reader.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ctl.Inject(node, Frame(kCloseRequestReport));
  ASSERT_EQ(reader.wait_for(e2e::kDeadline), std::future_status::ready);
  const auto [n, head] = reader.get();
  // The injected report is four bytes long and arrives at that length, not padded to the size of
  // the buffer.
  EXPECT_EQ(n, 4);
  EXPECT_EQ(head, Frame(kCloseRequestReport));
}

TEST_F(EmulatorNodeTest, AnUnpluggedNodeFailsAsHidrawDoes) {
  auto& ctl = emulator_->Client();
  const std::string node = ctl.Plug({}).node;
  const Fd polled = OpenNode(node);
  const Fd blocking = OpenNode(node, O_RDWR);
  auto blockedRead = std::async(std::launch::async, [&] {
    std::uint8_t buffer[64];
    const ssize_t n = read(blocking.get(), buffer, sizeof buffer);
    // errno is kept per thread, so the reading thread has to hand back its own along with the
    // result.
    return std::make_pair(n, errno);
  });
  auto poller = std::async(std::launch::async, [&] { return PollEvents(polled.get(), 20000); });
  ASSERT_TRUE(WaitForWaiters(node, 1, 1));
  ctl.Unplug(node);
  // The files stay open, on a device that is gone.
  EXPECT_EQ(ctl.Files().open, 2u);

  ASSERT_EQ(blockedRead.wait_for(e2e::kDeadline), std::future_status::ready);
  EXPECT_EQ(blockedRead.get(), std::make_pair(ssize_t{-1}, EIO));
  ASSERT_EQ(poller.wait_for(e2e::kDeadline), std::future_status::ready);
  EXPECT_EQ(poller.get() & (POLLERR | POLLHUP), POLLERR | POLLHUP);

  std::uint8_t buffer[65] = {};
  // The error depends on the call once the device is gone: writes and ioctls fail with ENODEV,
  // reads with EIO.
  EXPECT_EQ(write(polled.get(), buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(read(polled.get(), buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EIO);
  int size = 0;
  EXPECT_EQ(ioctl(polled.get(), HIDIOCGRDESCSIZE, &size), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_TRUE(ctl.Log().empty());

  // The number comes back for the next device, which the old file never reaches.
  EXPECT_EQ(ctl.Plug({}).node, node);
  EXPECT_EQ(write(polled.get(), buffer, sizeof buffer), -1);
  EXPECT_GE(OpenNode(node).get(), 0);
}

// A stalled write holds up only its own writer: another node answers meanwhile. It
// ends when its time is up (ETIMEDOUT, nothing reaches the device), when the device is
// unplugged (ENODEV), or when the writer is interrupted.
TEST_F(EmulatorNodeTest, StalledWritesWaitThenFailAndHoldUpNoOtherNode) {
  auto& ctl = emulator_->Client();
  const std::string stalled = ctl.Plug({}).node;
  const std::string healthy = ctl.Plug({}).node;
  const Fd stalledFd = OpenNode(stalled);
  const Fd healthyFd = OpenNode(healthy);
  const auto request = SettingsRequest(65);
  // Starts one write on a thread of its own and returns its result with that thread's errno. It is
  // used once for each way the stall ends here: time running out, then unplugging.
  const auto writeStalled = [&] {
    return std::async(std::launch::async, [&] {
      const ssize_t n = write(stalledFd.get(), request.data(), request.size());
      return std::make_pair(n, errno);
    });
  };

  ctl.Call({"writes", stalled, "stall", "0.2"});
  auto shortStall = writeStalled();
  ASSERT_EQ(shortStall.wait_for(e2e::kDeadline), std::future_status::ready);
  EXPECT_EQ(shortStall.get(), std::make_pair(ssize_t{-1}, ETIMEDOUT));

  ctl.Call({"writes", stalled, "stall", "3600"});
  auto longStall = writeStalled();
  // Only once the emulator counts the write as stalled does the healthy node's write prove
  // anything; earlier, the two might simply not have overlapped.
  ASSERT_TRUE(e2e::WaitUntil([&] { return ctl.Files(stalled).stalledWrites == 1; }));
  // Called without a node, Files counts over all of them, and the healthy one adds nothing.
  EXPECT_EQ(ctl.Files().stalledWrites, 1u);
  EXPECT_EQ(write(healthyFd.get(), request.data(), request.size()), 65);
  EXPECT_EQ(longStall.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  ctl.Unplug(stalled);
  ASSERT_EQ(longStall.wait_for(e2e::kDeadline), std::future_status::ready);
  EXPECT_EQ(longStall.get(), std::make_pair(ssize_t{-1}, ENODEV));

  const auto log = ctl.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].node, healthy);

  // A stall must be a number of seconds from 0 to 3600: the first is negative, the second no
  // number, the third one above the limit that is accepted elsewhere in this test.
  for (const char* refused : {"-1", "soon", "3601"}) {
    EXPECT_THROW(ctl.Call({"writes", healthy, "stall", refused}), emulator::EmulatorError) << refused;
  }
  ctl.Call({"writes", healthy, "stall", "3600"});
  // Lifts the stall just set; otherwise the write below would wait for up to an hour.
  ctl.Call({"writes", healthy, "work"});
  EXPECT_EQ(write(healthyFd.get(), request.data(), request.size()), 65);
}

TEST_F(EmulatorNodeTest, ReportIdsFrameTheAnswers) {
  auto& ctl = emulator_->Client();
  const std::string node = ctl.Plug({"ids=1", "out=9", "in=16"}).node;
  const Fd fd = OpenNode(node);
  const auto request = SettingsRequest(9, 2);
  ASSERT_EQ(write(fd.get(), request.data(), request.size()), 9);
  std::uint8_t buffer[64];
  ASSERT_EQ(read(fd.get(), buffer, sizeof buffer), 17);
  // Report IDs put one byte in front: the read gives 17 for in=16, and the code moves from bytes 1
  // to 3 to bytes 2 to 4. The answer bears ID 1 although the request was written with ID 2.
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 5), (std::vector<std::uint8_t>{1, 0, kSettingsReport.b1, kSettingsReport.b2, kSettingsReport.b3}));
}

TEST_F(EmulatorNodeTest, AnInputOnlyDeviceStallsWritesButLogsThem) {
  auto& ctl = emulator_->Client();
  const std::string node = ctl.Plug({"product=USB Optical Mouse", "out=0", "in=4", "firmware=0"}).node;
  const Fd fd = OpenNode(node);
  const auto request = SettingsRequest(65);
  EXPECT_EQ(write(fd.get(), request.data(), request.size()), -1);
  EXPECT_EQ(errno, EPIPE);
  // The failed write is logged all the same, so a test can tell that a program wrote to a device
  // it should have left alone.
  EXPECT_EQ(ctl.Log().size(), 1u);
  std::uint8_t one = 0;
  // A single byte would be a report number without any data, which hidraw refuses as invalid
  // before it comes to the device.
  EXPECT_EQ(write(fd.get(), &one, 1), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(EmulatorNodeTest, RequestsItCannotServeAreRefused) {
  auto& ctl = emulator_->Client();
  const std::string mouse = ctl.Plug({"firmware=0"}).node;
  // Covers unknown nodes, commands and options, values out of range, and text that is not whole
  // hexadecimal bytes: "0" is half a byte. Setting sound fails because this device was plugged
  // with firmware=0.
  const std::vector<std::vector<std::string>> requests = {
      {"unplug", "hidraw9"},        {"inject", "hidraw9", "00"},     {"inject", mouse, "0"},
      {"plug", "colour=red"},       {"plug", "out=99999"},            {"plug", "ids=2"},
      {"plug", "descriptor=zz"},    {"set", mouse, "sound=1"},        {"state", "hidraw9"},
      {"dance"},                    {"log", "from=x"},                {"files", "hidraw9"},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request[0] + " " + (request.size() > 1 ? request[1] : ""));
    EXPECT_THROW(ctl.Call(request), emulator::EmulatorError);
  }
  // Still just the mouse: none of the refused plug requests left a device behind.
  EXPECT_EQ(ctl.Call({"list"}).size(), 1u);
}

bool Mounted(const fs::path& mountPoint) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point;
  std::string rest;
  // Takes the first two fields of a line and lets getline swallow the rest, so that the next round
  // starts at a new line. The kernel writes a space in a path as \040, so only mount points
  // without spaces can be found this way.
  while (mounts >> device >> point && std::getline(mounts, rest)) {
    if (point == mountPoint.string()) return true;
  }
  return false;
}

TEST_F(EmulatorNodeTest, SigtermUnmountsAndClearsUp) {
  emulator_->Client().Plug({});
  const fs::path state = emulator_->StateDir();
  ASSERT_TRUE(Mounted(emulator_->MountPoint()));
  EXPECT_EQ(emulator_->Stop(), 0) << emulator_->Errors();
  EXPECT_FALSE(Mounted(state / "fuse"));
  EXPECT_FALSE(fs::exists(state)) << "left behind in " << state;
}

TEST_F(EmulatorNodeTest, StartsOverACrashedRun) {
  auto& ctl = emulator_->Client();
  const std::string node = ctl.Plug({}).node;
  const Fd held = OpenNode(node);  // a reader that outlives the crash, as the program would
  kill(emulator_->Process().Pid(), SIGKILL);
  // The killed process must be gone before the next one starts, as the folder of a running
  // emulator is refused.
  ASSERT_TRUE(emulator_->Process().WaitExit(e2e::kDeadline).has_value());
  ASSERT_TRUE(fs::is_symlink(emulator_->DevRoot() / node)) << "the crash should leave its links";

  EmulatorInstance again(KESTRUNE_EMULATOR_BINARY, emulator_->StateDir());
  EXPECT_TRUE(again.Client().Call({"list"}).empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(again.DevRoot() / node)));
  EXPECT_EQ(again.Client().Plug({}).node, node);
  // Opened by hand, because OpenNode looks in the device folder of the fixture's emulator, not in
  // that of the new one.
  const Fd fresh(open((again.DevRoot() / node).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  const auto request = SettingsRequest(65);
  EXPECT_EQ(write(fresh.get(), request.data(), request.size()), 65);
  // It also ends cleanly while a file on its mount is still open.
  EXPECT_EQ(again.Stop(), 0) << again.Errors();
}

TEST_F(EmulatorNodeTest, RefusesAFolderThatIsNotItsOwn) {
  emulator::TemporaryDirectory foreign("kestrune-foreign");
  { std::ofstream(foreign.Path() / "precious.txt") << "keep me"; }
  EXPECT_THROW(EmulatorInstance(KESTRUNE_EMULATOR_BINARY, foreign.Path()), std::runtime_error);
  EXPECT_EQ(ReadAll(foreign.Path() / "precious.txt"), "keep me");
  // The second kind of refusal: the folder is an emulator's own, but that emulator is still
  // running, and it must go on undisturbed.
  EXPECT_THROW(EmulatorInstance(KESTRUNE_EMULATOR_BINARY, emulator_->StateDir()), std::runtime_error);
  EXPECT_TRUE(emulator_->Process().Running());
}

}  // namespace
