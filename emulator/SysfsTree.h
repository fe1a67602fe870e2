#pragma once

// The fake sysfs and /dev trees, shaped like the kernel's for a USB HID device:
//
//   SYS/devices/pci0000:00/0000:00:14.0/usb1                       root hub (idVendor 1d6b)
//     1-P/                                                         USB device: idVendor, idProduct, manufacturer, product
//       1-P:1.0/                                                   USB interface
//         0003:VVVV:PPPP.SSSS/                                     HID device: uevent, report_descriptor
//           hidraw/hidrawN/                                        dev, uevent, device -> ../../../0003:VVVV:PPPP.SSSS
//   SYS/devices/virtual/misc/uhid/0003:VVVV:PPPP.SSSS/            HID device made through uhid
//   SYS/class/hidraw/hidrawN -> ../../devices/.../hidraw/hidrawN
//   DEV/hidrawN -> the FUSE file
//
// Every function throws std::system_error when the file system refuses.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "DeviceSpec.h"

namespace emulator {

struct TreeRoots {
  std::filesystem::path sys;
  std::filesystem::path dev;
  std::filesystem::path mount;
};

struct DevicePlace {
  unsigned minor = 0;     // N of hidrawN
  unsigned sequence = 0;  // unique per plug: USB port and HID device number
  std::string Node() const { return "hidraw" + std::to_string(minor); }
};

// The parts that every device hangs under: the class and bus folders and the root hub.
void CreateSharedTree(const TreeRoots& roots);

void CreateDeviceTree(const TreeRoots& roots, const DevicePlace& place, const DeviceSpec& spec,
                      const std::vector<std::uint8_t>& descriptor);
// The DEV link, created last on plug (the program's inotify watch wakes on it) and
// removed first on unplug.
void CreateDeviceNode(const TreeRoots& roots, const DevicePlace& place);
void RemoveDeviceNode(const TreeRoots& roots, const DevicePlace& place);
void RemoveDeviceTree(const TreeRoots& roots, const DevicePlace& place, const DeviceSpec& spec);

// The HID device's HID_PHYS, as usbhid writes it; uhid devices have none.
std::string HidPhys(const DevicePlace& place, const DeviceSpec& spec);

}  // namespace emulator
