#pragma once

// The device classes on Linux: the PCI base classes, from a fixed table with an
// identifier and a Russian description each; the present devices of a class are the
// PCI functions of that base class whose configuration space answers, named from the
// PCI ID database.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/SSetupAPI.h"
#include "platform/linux/pci/PciIdNames.h"

namespace platform::linux_backend {

// The identifier of a base class: the same in every run and every version.
ClassGuid PciClassGuid(std::uint8_t baseClass);

// The friendly names of the devices met, each asked of its source once per vendor and
// device ID and kept for the program's life: the IDs of a machine's adapters are few
// and their names do not change while we run, while a census comes at every device
// notice, and libpci leaks a little at each lookup that fails where udev's hardware
// database is missing (a flapping GPU made thousands).
class PciNameMemo {
 public:
  using Source = std::function<std::string(std::uint16_t vendorId, std::uint16_t deviceId)>;
  explicit PciNameMemo(Source source);

  const std::string& Name(std::uint16_t vendorId, std::uint16_t deviceId);

 private:
  Source source_;
  std::unordered_map<std::uint32_t, std::string> names_;  // by vendor << 16 | device
};

// The names of a device: "vendor device" from the database (the vendor and the IDs when
// it knows only the vendor) as its friendly name; "PCI vvvv:dddd" as its description;
// its address ("0000:01:00.0") as its location.
class PciDeviceClasses : public DeviceClasses {
 public:
  explicit PciDeviceClasses(PciIdSource idSource = {});
  ~PciDeviceClasses() override;

  int ClassAt(std::uint32_t classIndex, ClassGuid& guid) override;
  std::string ClassDescription(const ClassGuid& guid) override;
  // Reads SYSFS/bus/pci/devices each time; nullptr when that folder cannot be read, or
  // for an identifier that is not in the table.
  std::unique_ptr<DeviceInfoSet> PresentDevices(const ClassGuid& guid) override;

 private:
  const PciIdNames& Names();
  std::string FriendlyName(std::uint16_t vendorId, std::uint16_t deviceId);

  PciIdSource idSource_;
  // Loaded at the first name asked and kept: parsing the system's database takes longer
  // than all the rest of a census, and it does not change while we run.
  std::unique_ptr<PciIdNames> names_;
  PciNameMemo friendlyNames_;
};

}  // namespace platform::linux_backend
