#pragma once

// The PCI functions as sysfs lists them: SYSFS/bus/pci/devices/DDDD:BB:DD.F, each with
// its `class`, `vendor` and `device` attributes and its configuration space in `config`.
// Plain C++.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_backend {

inline constexpr std::uint8_t kDisplayBaseClass = 0x03;

struct PciFunction {
  std::string address;           // "0000:01:00.0"
  std::filesystem::path folder;  // its entry in SYSFS/bus/pci/devices
  std::uint32_t classCode = 0;   // base class, subclass and programming interface
  std::uint16_t vendorId = 0;
  std::uint16_t deviceId = 0;

  std::uint8_t BaseClass() const { return static_cast<std::uint8_t>(classCode >> 16); }
  std::filesystem::path ConfigFile() const { return folder / "config"; }
};

std::filesystem::path PciDevicesFolder(const std::filesystem::path& sysfsRoot);

// The functions whose class has the base class, by address; a function whose class
// cannot be read belongs to none. nullopt when the folder cannot be read.
std::optional<std::vector<PciFunction>> ListPciFunctions(const std::filesystem::path& sysfsRoot,
                                                         std::uint8_t baseClass);

// Whether the function's configuration space answers. A function that has fallen off
// the bus stays listed, but every read of it gives all ones, so a vendor ID of 0xFFFF
// is absent. A configuration space that cannot be read at all (no permission, a
// driver that refuses) counts as answering: reading it is how this program looks,
// and a look that fails must never make a device disappear. Reads two bytes, no more.
//
// A function the kernel has put to sleep (runtime power status "suspended": a laptop's
// discrete GPU, a rig's idle card in D3cold) answers without a look: a read of its
// configuration space would wake it, every few seconds, and a device asleep has not
// fallen off the bus.
bool ConfigurationAnswers(const std::filesystem::path& configFile);

}  // namespace platform::linux_backend
