#pragma once

// Sysfs and device trees made in a temp folder, shaped like the kernel's, with
// KESTRUNE_SYSFS_ROOT and KESTRUNE_DEV_ROOT pointing at them; and the small helpers
// the hidraw tests share.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "AccessAsNobody.h"
#include "platform/linux/loop/SdEventLoop.h"

namespace hidraw_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Vendor-defined, no report IDs, 64-byte input and output reports: the watchdog's shape.
inline Bytes VendorDescriptor(std::uint8_t reportBytes) {
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  // usage page FF00, usage 1, application
          0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00,  // usage 2, logical 0..255
          0x75, 0x08, 0x95, reportBytes, 0x81, 0x02,  // 8 bits x N, input
          0x09, 0x03, 0x91, 0x02,                     // usage 3, output
          0xC0};
}

// Vendor-defined with IDs: output 1 of 7 bytes, output 2 of 31 bytes, input 3 of 63 bytes.
inline Bytes NumberedDescriptor() {
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08,  //
          0x85, 0x01, 0x95, 0x07, 0x09, 0x02, 0x91, 0x02,        //
          0x85, 0x02, 0x95, 0x1F, 0x09, 0x03, 0x91, 0x02,        //
          0x85, 0x03, 0x95, 0x3F, 0x09, 0x04, 0x81, 0x02,        //
          0xC0};
}

// A boot mouse: three buttons and X, Y; input only.
inline Bytes MouseDescriptor() {
  return {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29,
          0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05,
          0x81, 0x03, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95,
          0x02, 0x81, 0x06, 0xC0, 0xC0};
}

inline void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

using platform::linux_backend::SdEventLoop;

// Turns the loop until the condition holds or the generous deadline passes.
inline bool WaitUntil(SdEventLoop& loop, const std::function<bool()>& condition,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    loop.RunPending();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    pollfd ready{loop.Descriptor(), POLLIN, 0};
    poll(&ready, 1, 10);
  }
}

// Handles everything that is ready now. What a system call has just done (a write to a
// FIFO, an entry made in a watched folder) is ready when it returns, so this is how a
// test sees that an event it caused was handled, or that it came to nothing.
inline void HandleReady(SdEventLoop& loop) { loop.RunPending(); }

// One temp tree: ROOT/sys, ROOT/dev, and ROOT/store for node files that DEV links to
// (as the emulator's DEV/hidrawN link to its FUSE files).
class SysfsTree {
 public:
  struct HidDevice {
    std::optional<std::string> usbProduct;  // nullopt: no `product` attribute
    bool onUsb = true;                      // false: a HID device with no USB device above
    std::string hidName = "Vendor Device";
    std::optional<Bytes> descriptor = VendorDescriptor(64);
  };

  SysfsTree() {
    char pattern[] = "/tmp/kestrune-hidraw-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // Readable by all, so that the tests that drop to "nobody" still see the tree.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    for (const char* folder : {"sys/class/hidraw", "sys/bus/pci/devices", "dev", "store"}) fs::create_directories(root_ / folder);
    setenv("KESTRUNE_SYSFS_ROOT", Sys().c_str(), 1);
    setenv("KESTRUNE_DEV_ROOT", Dev().c_str(), 1);
  }
  ~SysfsTree() {
    unsetenv("KESTRUNE_SYSFS_ROOT");
    unsetenv("KESTRUNE_DEV_ROOT");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  SysfsTree(const SysfsTree&) = delete;
  SysfsTree& operator=(const SysfsTree&) = delete;

  fs::path Sys() const { return root_ / "sys"; }
  fs::path Dev() const { return root_ / "dev"; }
  fs::path Store() const { return root_ / "store"; }

  // Adds the sysfs side of hidrawN: the HID device (under a USB interface and device,
  // or on a virtual bus) and the class link. Each call is a new plug, so a number used
  // again leads to another HID device, as the kernel's sequence numbers make it.
  void AddHidraw(unsigned number, const HidDevice& device) {
    const std::string sequence = std::to_string(++plugs_);
    fs::path hid;
    if (device.onUsb) {
      const fs::path usb = Sys() / "devices/pci0000:00/0000:00:14.0/usb1" / ("1-" + sequence);
      fs::create_directories(usb);
      WriteFile(usb / "idVendor", "16c0\n");
      if (device.usbProduct) WriteFile(usb / "product", *device.usbProduct + "\n");
      hid = usb / ("1-" + sequence + ":1.0") / ("0003:16C0:05DF.000" + sequence);
    } else {
      hid = Sys() / "devices/virtual/misc/uhid" / ("0005:046D:B342.000" + sequence);
    }
    const fs::path node = hid / "hidraw" / Name(number);
    fs::create_directories(node);
    WriteFile(hid / "uevent", "DRIVER=hid-generic\nHID_ID=0003:000016C0:000005DF\nHID_NAME=" + device.hidName +
                                  "\nHID_PHYS=usb-0000:00:14.0-1/input0\n");
    if (device.descriptor) WriteFile(hid / "report_descriptor", std::string(device.descriptor->begin(), device.descriptor->end()));
    fs::create_directory_symlink("../..", node / "device");
    const fs::path classEntry = Sys() / "class/hidraw" / Name(number);
    fs::remove(classEntry);
    fs::create_directory_symlink(node, classEntry);
  }

  // The node as a regular file in the store, reached through DEV/hidrawN.
  fs::path AddFileNode(unsigned number, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    const fs::path file = Store() / Name(number);
    WriteFile(file, "");
    fs::permissions(file, mode);
    fs::create_symlink(file, Dev() / Name(number));
    return file;
  }

  // The node as a FIFO in DEV itself: what is written to it comes out as reports.
  fs::path AddFifoNode(unsigned number, mode_t mode = 0600) {
    const fs::path fifo = Dev() / Name(number);
    if (mkfifo(fifo.c_str(), mode) != 0) throw std::runtime_error("mkfifo failed");
    chmod(fifo.c_str(), mode);  // mkfifo applies the umask
    return fifo;
  }

  void LinkNode(unsigned number, const fs::path& target) { fs::create_symlink(target, Dev() / Name(number)); }
  void RemoveNode(unsigned number) { fs::remove(Dev() / Name(number)); }

  static std::string Name(unsigned number) { return "hidraw" + std::to_string(number); }

 private:
  fs::path root_;
  unsigned plugs_ = 0;
};

}  // namespace hidraw_test
