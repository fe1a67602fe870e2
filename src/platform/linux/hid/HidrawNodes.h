#pragma once

// The hidraw nodes as sysfs lists them: SYSFS/class/hidraw/hidrawN, whose `device` link
// leads to the HID device, with the node itself at DEV/hidrawN. Plain C++.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/hid/ReportDescriptor.h"

namespace platform::linux_backend {

// What tells one node from another across rescans. The kernel reuses hidraw numbers,
// so the HID device (its sysfs folder carries a sequence number per plug) is part of it.
struct HidrawNodeId {
  std::string name;                  // "hidraw3"
  unsigned number = 0;               // 3
  std::filesystem::path hidDevice;   // resolved sysfs folder of the HID device; empty when unknown
  bool operator==(const HidrawNodeId&) const = default;
};

struct HidrawNodeInfo {
  HidrawNodeId id;
  std::filesystem::path node;          // DEV/hidrawN
  std::string product;                 // empty when unreadable
  std::optional<ReportLayout> layout;  // empty when the descriptor is unreadable or malformed
};

// N of a class entry named "hidrawN" (decimal digits only); empty for any other name.
std::optional<unsigned> HidrawNodeNumber(std::string_view name);

// The HID_NAME value of a HID device's uevent text ("KEY=value" lines); empty without one.
std::string HidNameInUevent(std::string_view uevent);

// How every log line names a device: its node and its product string,
// "/dev/hidraw3 (HID KESTRUNE)", so that a sysadmin can tell which one it was.
std::string NodeAndProduct(const HidrawNodeInfo& info);

// The nodes listed in sysfs whose DEV entry exists (a node not made yet cannot be
// opened, so it is not a device yet), sorted by number: hidraw2 before hidraw10. Only
// sysfs and the DEV folder are read: no node is looked at.
std::vector<HidrawNodeId> ListHidrawNodes(const std::filesystem::path& sysfsRoot,
                                          const std::filesystem::path& devRoot);

// Reads the product string and the report descriptor of a listed node.
HidrawNodeInfo ReadHidrawNode(const HidrawNodeId& id, const std::filesystem::path& sysfsRoot,
                              const std::filesystem::path& devRoot);

}  // namespace platform::linux_backend
