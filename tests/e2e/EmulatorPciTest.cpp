// The emulator's PCI functions: a sysfs tree as the kernel's, GPUs added, removed and
// fallen off the bus. Needs root and /dev/fuse, as the emulator does.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "EmulatorHarness.h"

namespace {
namespace fs = std::filesystem;
using emulator::EmulatorInstance;

// Drives the emulated PCI bus through the control client and reads the outcome back from the sysfs
// tree as a program would, by device folder, ID files and configuration space. GPUs are added to a
// fixed set of machine functions, then put to sleep, dropped or removed, and the tests check which
// files change and which must not. Each test starts an emulator of its own, so addresses begin
// afresh at bus 01, and TearDown expects it to exit with 0.
std::string ReadAll(const fs::path& path) { return emulator::ReadTextFile(path.string()); }

std::vector<std::string> Listed(const fs::path& devices) {
  std::vector<std::string> addresses;
  for (const auto& entry : fs::directory_iterator(devices)) addresses.push_back(entry.path().filename().string());
  // A directory is read in no particular order, so the names are sorted to be compared with a
  // fixed list. It serves for the entries of a single device's folder as well.
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

class EmulatorPciTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_EMULATOR();
    emulator_ = std::make_unique<EmulatorInstance>(KESTRUNE_EMULATOR_BINARY);
  }
  void TearDown() override {
    // Null when SetUp skipped the test, since TearDown runs even then.
    if (!emulator_) return;
    EXPECT_EQ(emulator_->Stop(), 0) << emulator_->Errors();
  }

  fs::path Devices() const { return emulator_->SysfsRoot() / "bus/pci/devices"; }

  std::unique_ptr<EmulatorInstance> emulator_;
};

TEST_F(EmulatorPciTest, StartsWithAMachinesOwnFunctionsAndNoAdapter) {
  EXPECT_EQ(Listed(Devices()), (std::vector<std::string>{"0000:00:00.0", "0000:00:14.0", "0000:00:17.0",
                                                         "0000:00:1f.6"}));
  for (const std::string& address : Listed(Devices())) {
    // The class file reads 0x, then base class, subclass and interface, two digits each. Base
    // class 03 is a display controller, so the first four characters are enough to rule out any
    // GPU.
    EXPECT_NE(ReadAll(Devices() / address / "class").substr(0, 4), "0x03") << address;
  }
  // The watchdog's root hub hangs under the USB controller, as on a real PC.
  EXPECT_EQ(ReadAll(Devices() / "0000:00:14.0" / "class"), "0x0c0330\n");
  EXPECT_EQ(ReadAll(Devices() / "0000:00:14.0/usb1/idVendor"), "1d6b\n");
}

TEST_F(EmulatorPciTest, AddedGpuIsShapedLikeTheKernels) {
  auto& ctl = emulator_->Client();
  const std::string first = ctl.AddGpu();
  const std::string second = ctl.AddGpu({"vendor=1002", "device=67df", "class=030200"});
  ASSERT_EQ(first, "0000:01:00.0");
  ASSERT_EQ(second, "0000:02:00.0");

  const fs::path link = Devices() / first;
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::read_symlink(link).is_relative());
  // The entry on the bus is only a link; both paths must resolve to the same folder under the PCI
  // root.
  EXPECT_EQ(fs::canonical(link), fs::canonical(emulator_->SysfsRoot() / "devices/pci0000:00" / first));

  struct Expected {
    std::string address, classText, vendorText, deviceText;
    std::vector<unsigned char> idBytes;
  };
  for (const Expected& e : {Expected{first, "0x030000\n", "0x10de\n", "0x1b80\n", {0xde, 0x10, 0x80, 0x1b}},
                            Expected{second, "0x030200\n", "0x1002\n", "0x67df\n", {0x02, 0x10, 0xdf, 0x67}}}) {
    EXPECT_EQ(ReadAll(Devices() / e.address / "class"), e.classText);
    EXPECT_EQ(ReadAll(Devices() / e.address / "vendor"), e.vendorText);
    EXPECT_EQ(ReadAll(Devices() / e.address / "device"), e.deviceText);
    const std::string config = ReadAll(Devices() / e.address / "config");
    // 64 bytes is the standard PCI header. It has to be an assertion, as the line below reads the
    // first four bytes without a check of its own.
    ASSERT_GE(config.size(), 64u);
    // Configuration space is little-endian, vendor first: 0x10de and 0x1b80 lie there as de 10 80
    // 1b. Unsigned bytes are needed, since 0xde in a signed char would be negative.
    EXPECT_EQ(std::vector<unsigned char>(config.begin(), config.begin() + 4), e.idBytes) << e.address;
  }
}

TEST_F(EmulatorPciTest, DroppedGpuStaysListedAndReadsAllOnes) {
  auto& ctl = emulator_->Client();
  const std::string address = ctl.AddGpu();
  // Taken before the drop, so that the comparison also shows the file keeping its length while its
  // bytes turn to FF.
  const std::size_t size = ReadAll(Devices() / address / "config").size();
  ctl.DropGpu(address);
  ASSERT_TRUE(fs::exists(Devices() / address));
  // The ID file still gives the old vendor, so a program can notice the loss only by reading the
  // configuration space.
  EXPECT_EQ(ReadAll(Devices() / address / "vendor"), "0x10de\n");
  EXPECT_EQ(ReadAll(Devices() / address / "config"), std::string(size, '\xFF'));
  // Nothing else in the folder betrays it: the same entries as before.
  EXPECT_EQ(Listed(Devices() / address), (std::vector<std::string>{"class", "config", "device", "power", "vendor"}));
  EXPECT_EQ(ReadAll(Devices() / address / "power/runtime_status"), "active\n");
}

TEST_F(EmulatorPciTest, GpuGoesToSleepAndWakesAsTheKernelSaysSo) {
  auto& ctl = emulator_->Client();
  const std::string address = ctl.AddGpu();
  const fs::path status = Devices() / address / "power/runtime_status";
  EXPECT_EQ(ReadAll(status), "active\n");
  const std::string config = ReadAll(Devices() / address / "config");
  ctl.SetGpuPower(address, "suspended");
  EXPECT_EQ(ReadAll(status), "suspended\n");
  // The kernel would wake it for a read: its configuration space reads as before.
  EXPECT_EQ(ReadAll(Devices() / address / "config"), config);
  ctl.SetGpuPower(address, "active");
  EXPECT_EQ(ReadAll(status), "active\n");
  ctl.RemoveGpu(address);
  // Looks in the device tree rather than at the bus link: a GPU that has slept and woken must
  // leave no folder behind when it is removed.
  EXPECT_FALSE(fs::exists(emulator_->SysfsRoot() / "devices/pci0000:00" / address));
}

TEST_F(EmulatorPciTest, RemovedGpuLeavesNothingAndItsBusIsFreeAgain) {
  auto& ctl = emulator_->Client();
  const std::string first = ctl.AddGpu();
  const std::string second = ctl.AddGpu();
  ctl.RemoveGpu(first);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Devices() / first)));
  EXPECT_FALSE(fs::exists(emulator_->SysfsRoot() / "devices/pci0000:00" / first));
  EXPECT_TRUE(fs::exists(Devices() / second));
  // The lowest free bus is given out again: with 02 still taken by the second GPU, the new one
  // gets 01 rather than 03.
  EXPECT_EQ(ctl.AddGpu(), first);
  // The USB controller goes as a function; the watchdog's tree below it stays.
  ctl.RemoveGpu("0000:00:14.0");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Devices() / "0000:00:14.0")));
  EXPECT_TRUE(fs::exists(emulator_->SysfsRoot() / "devices/pci0000:00/0000:00:14.0/usb1/idVendor"));
}

TEST_F(EmulatorPciTest, MalformedRequestsAreRefusedAndChangeNothing) {
  auto& ctl = emulator_->Client();
  // IDs are bounded by their width: 10000 exceeds 16 bits and 1000000 exceeds 24. The rest are an
  // unknown option, missing arguments, a path in place of an address, a power state that is not
  // known, and addresses where no function exists, since this test adds no GPU.
  const std::vector<std::vector<std::string>> requests = {
      {"gpu-add", "vendor=10dex"}, {"gpu-add", "device=10000"}, {"gpu-add", "class=1000000"},
      {"gpu-add", "slot=3"},       {"gpu-remove"},              {"gpu-remove", "0000:09:00.0"},
      {"gpu-drop", "../../.."},    {"gpu-drop", "0000:01:00.0"},  {"gpu-power", "0000:00:00.0"},
      {"gpu-power", "0000:00:00.0", "d3cold"}, {"gpu-power", "0000:01:00.0", "suspended"}};
  for (const auto& request : requests) {
    EXPECT_THROW(ctl.Call(request), emulator::EmulatorError) << request.back();
  }
  // The four functions the machine starts with: no half-made GPU was left by a refused request,
  // and none of them was removed.
  EXPECT_EQ(Listed(Devices()).size(), 4u);
  EXPECT_EQ(ReadAll(Devices() / "0000:00:00.0/power/runtime_status"), "active\n");
}

}  // namespace
