#pragma once

// The device classes and the devices present in each, as the display-adapter census
// walks them: classes by index until the end code, the present devices of one class by
// member index until the first miss, and two texts per device. Each method stands for
// one of the operating-system calls the census was written against (named beside it),
// with the same result codes, so that the census reads step for step and any other
// source of classes and devices can take the place of the Linux one. Texts are UTF-8.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A device class's identifier: 16 bytes, stable from one run to the next.
using ClassGuid = std::array<std::uint8_t, 16>;

// What ClassAt answers. Any other code means that the index holds no valid class; the
// walk goes on with the next index.
inline constexpr int kClassFound = 0;          // CR_SUCCESS
inline constexpr int kClassIndexPastEnd = 37;  // CR_NO_SUCH_VALUE

// The texts a device has, by the codes of the device registry properties.
enum class DeviceProperty : unsigned {
  DeviceDescription = 0,     // SPDRP_DEVICEDESC
  FriendlyName = 12,         // SPDRP_FRIENDLYNAME
  LocationInformation = 13,  // SPDRP_LOCATION_INFORMATION: where the device sits on its bus
};

// One member of a device set, as DeviceAt fills it in.
struct DeviceRecord {
  ClassGuid classGuid{};
  std::size_t member = 0;
};

// The devices of one class that were present when the set was taken. Destroying the
// set releases it (SetupDiDestroyDeviceInfoList).
class DeviceInfoSet {
 public:
  virtual ~DeviceInfoSet() = default;

  // SetupDiEnumDeviceInfo: true with the record filled in while memberIndex is below
  // the number of devices in the set, false from there on.
  virtual bool DeviceAt(std::uint32_t memberIndex, DeviceRecord& record) = 0;

  // SetupDiGetDeviceRegistryPropertyA: the device's text, empty when it has none.
  virtual std::string Property(const DeviceRecord& record, DeviceProperty property) = 0;
};

class DeviceClasses {
 public:
  virtual ~DeviceClasses() = default;

  // CM_Enumerate_Classes: kClassFound with guid filled in, kClassIndexPastEnd past the
  // last class, any other code for an index without a valid class.
  virtual int ClassAt(std::uint32_t classIndex, ClassGuid& guid) = 0;

  // SetupDiGetClassDescriptionA: the class's description, empty when it cannot be read.
  virtual std::string ClassDescription(const ClassGuid& guid) = 0;

  // SetupDiGetClassDevsA with DIGCF_PRESENT: the devices of the class present now, or
  // nullptr where that call gives INVALID_HANDLE_VALUE (the set is not available).
  virtual std::unique_ptr<DeviceInfoSet> PresentDevices(const ClassGuid& guid) = 0;
};

}  // namespace platform
