#pragma once

// Fake PCI functions in the sysfs tree, shaped like the kernel's:
//
//   SYS/devices/pci0000:00/DDDD:BB:DD.F/   class, vendor, device, config (256 bytes),
//                                          power/runtime_status ("active" at first)
//   SYS/bus/pci/devices/DDDD:BB:DD.F       -> ../../../devices/pci0000:00/DDDD:BB:DD.F
//
// The bus link is made last on add and removed first on remove: the program's watch on
// that folder wakes on it as on the uevent of a real device. A function that falls off
// the bus stays listed, its config reading all ones, and nothing tells anyone.
// Used from one thread (the control channel's); throws std::runtime_error for a refused
// change and std::system_error when the file system refuses.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "SysfsTree.h"

namespace emulator {

struct PciFunctionSpec {
  std::uint32_t classCode = 0x030000;  // a VGA controller
  std::uint16_t vendorId = 0x10de;
  std::uint16_t deviceId = 0x1b80;
};

// Reads the gpu-add options (class=hex, vendor=hex, device=hex) over the defaults; the
// error text when one is malformed or unknown.
std::optional<std::string> ApplyPciOption(PciFunctionSpec& spec, const std::string& key, const std::string& value);

class PciBus {
 public:
  explicit PciBus(TreeRoots roots);

  // What every PC has besides its adapters: a host bridge, the USB controller that the
  // watchdog's root hub hangs under, a SATA controller and an Ethernet controller.
  void AddMachineFunctions();

  // Adds a function on the next free bus (0000:01:00.0, 0000:02:00.0, ...); gives its address.
  std::string Add(const PciFunctionSpec& spec);
  void Remove(const std::string& address);
  // The function falls off the bus.
  void Drop(const std::string& address);
  // The kernel puts the function to sleep ("suspended") or wakes it ("active"); its
  // configuration space stays as it is, as the kernel would wake it to read it.
  void SetRuntimeStatus(const std::string& address, const std::string& status);

 private:
  void Create(const std::string& address, const PciFunctionSpec& spec);
  void Known(const std::string& address) const;

  TreeRoots roots_;
  std::map<std::string, PciFunctionSpec> functions_;  // by address
};

}  // namespace emulator
