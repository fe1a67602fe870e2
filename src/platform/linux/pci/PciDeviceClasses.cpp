/*
 * Presents the PCI functions in sysfs as device classes and sets of devices, using a fixed table
 * of base classes. ClassAt turns an index into a GUID; ClassDescription and PresentDevices take
 * such a GUID and find its table entry again through ClassOf. PresentDevices copies the texts of
 * each function that answers into a PciDeviceSet, which then stands on its own. Friendly names
 * pass through a memo, and the name database object is created when the first name is needed.
 */
#include "platform/linux/pci/PciDeviceClasses.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/linux/pci/PciFunctions.h"
#include "platform/linux/pci/SysfsPaths.h"

namespace platform::linux_backend {
namespace {

struct PciClass {
  std::uint8_t baseClass;
  const char* description;
};

// In the order of the codes; a class keeps its place, so that an index names the same
// class in every run.
constexpr PciClass kPciClasses[] = {
    {0x00, "Устройства без класса"},
    {0x01, "Контроллеры запоминающих устройств"},
    {0x02, "Сетевые адаптеры"},
    {0x03, "Видеоадаптеры"},
    {0x04, "Мультимедийные контроллеры"},
    {0x05, "Контроллеры памяти"},
    {0x06, "Мосты"},
    {0x07, "Коммуникационные контроллеры"},
    {0x08, "Системные периферийные устройства"},
    {0x09, "Контроллеры устройств ввода"},
    {0x0A, "Стыковочные станции"},
    {0x0B, "Процессоры"},
    {0x0C, "Контроллеры последовательных шин"},
    {0x0D, "Беспроводные контроллеры"},
    {0x0E, "Интеллектуальные контроллеры ввода-вывода"},
    {0x0F, "Контроллеры спутниковой связи"},
    {0x10, "Контроллеры шифрования"},
    {0x11, "Контроллеры обработки сигналов"},
    {0x12, "Ускорители вычислений"},
    {0x13, "Вспомогательные измерительные устройства"},
    {0x40, "Сопроцессоры"},
    {0xFF, "Прочие устройства"},
};

// "kestrune-pci", three zero bytes, then the base class.
constexpr ClassGuid kGuidPrefix = {'k', 'e', 's', 't', 'r', 'u', 'n', 'e', '-', 'p', 'c', 'i', 0, 0, 0, 0};

// Compares whole GUIDs, so one that merely ends in a known class code but has another prefix gives
// nullptr. The pointer leads into the static table and stays valid.
const PciClass* ClassOf(const ClassGuid& guid) {
  const auto found = std::find_if(std::begin(kPciClasses), std::end(kPciClasses),
                                  [&](const PciClass& entry) { return PciClassGuid(entry.baseClass) == guid; });
  return found == std::end(kPciClasses) ? nullptr : found;
}

// Pads each ID to four hex digits: 0x1234 and 0x00ab give "PCI 1234:00ab". The formatted part
// takes 10 of the 16 bytes, its terminator included.
std::string IdText(std::uint16_t vendorId, std::uint16_t deviceId) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", vendorId, deviceId);
  return std::string("PCI ") + text;
}

struct PresentDevice {
  std::string friendlyName;
  std::string description;
  std::string location;
};

// A snapshot of one class's devices. DeviceAt writes the class and the index into the record, and
// Property uses the two to find the device again.
class PciDeviceSet : public DeviceInfoSet {
 public:
  PciDeviceSet(const ClassGuid& guid, std::vector<PresentDevice> devices) : guid_(guid), devices_(std::move(devices)) {}

  bool DeviceAt(std::uint32_t memberIndex, DeviceRecord& record) override {
    // False marks the end of the walk and leaves the record untouched.
    if (memberIndex >= devices_.size()) return false;
    record.classGuid = guid_;
    record.member = memberIndex;
    return true;
  }

  std::string Property(const DeviceRecord& record, DeviceProperty property) override {
    // A record of another class, or with an index past the end, gets an empty string instead of a
    // read outside the vector.
    if (record.classGuid != guid_ || record.member >= devices_.size()) return {};
    const PresentDevice& device = devices_[record.member];
    switch (property) {
      case DeviceProperty::FriendlyName:
        return device.friendlyName;
      case DeviceProperty::DeviceDescription:
        return device.description;
      case DeviceProperty::LocationInformation:
        return device.location;
    }
    return {};
  }

 private:
  ClassGuid guid_;
  std::vector<PresentDevice> devices_;
};

}  // namespace

// The base class replaces the last zero of the prefix: 0x03 gives the prefix with 3 as its final
// byte. ClassOf depends on this being the same for each call.
ClassGuid PciClassGuid(std::uint8_t baseClass) {
  ClassGuid guid = kGuidPrefix;
  guid.back() = baseClass;
  return guid;
}

PciNameMemo::PciNameMemo(Source source) : source_(std::move(source)) {}

const std::string& PciNameMemo::Name(std::uint16_t vendorId, std::uint16_t deviceId) {
  // Both IDs fit in one key without overlap: 0x1234 and 0x5678 give 0x12345678.
  const std::uint32_t key = std::uint32_t{vendorId} << 16 | deviceId;
  auto found = names_.find(key);
  // The source is asked only on a miss. An empty name is kept too, so an unknown vendor is not
  // looked up again for the same device ID.
  if (found == names_.end()) found = names_.emplace(key, source_(vendorId, deviceId)).first;
  return found->second;
}

// The memo's source holds this object's address, so the memo works only while the object stays
// where it was built. The source is merely stored here and first runs in PresentDevices.
PciDeviceClasses::PciDeviceClasses(PciIdSource idSource)
    : idSource_(std::move(idSource)),
      friendlyNames_([this](std::uint16_t vendorId, std::uint16_t deviceId) { return FriendlyName(vendorId, deviceId); }) {}

PciDeviceClasses::~PciDeviceClasses() = default;

int PciDeviceClasses::ClassAt(std::uint32_t classIndex, ClassGuid& guid) {
  // The index is a place in the table, not a class code: index 20 gives class 0x40. Past the end
  // guid is left as it was.
  if (classIndex >= std::size(kPciClasses)) return kClassIndexPastEnd;
  guid = PciClassGuid(kPciClasses[classIndex].baseClass);
  return kClassFound;
}

std::string PciDeviceClasses::ClassDescription(const ClassGuid& guid) {
  const PciClass* entry = ClassOf(guid);
  return entry == nullptr ? std::string() : entry->description;
}

// nullptr means an unknown class or a listing that failed; a class without answering devices gives
// an empty set instead.
std::unique_ptr<DeviceInfoSet> PciDeviceClasses::PresentDevices(const ClassGuid& guid) {
  const PciClass* entry = ClassOf(guid);
  if (entry == nullptr) return nullptr;
  const auto functions = ListPciFunctions(SysfsRoot(), entry->baseClass);
  if (!functions) return nullptr;
  std::vector<PresentDevice> devices;
  for (const PciFunction& function : *functions) {
    // Sysfs may still list a function that no longer answers; such a function is not counted as
    // present.
    if (!ConfigurationAnswers(function.ConfigFile())) continue;
    PresentDevice device;
    device.description = IdText(function.vendorId, function.deviceId);
    device.location = function.address;
    device.friendlyName = friendlyNames_.Name(function.vendorId, function.deviceId);
    devices.push_back(std::move(device));
  }
  return std::make_unique<PciDeviceSet>(guid, std::move(devices));
}

// Empty when the database does not know the vendor.
std::string PciDeviceClasses::FriendlyName(std::uint16_t vendorId, std::uint16_t deviceId) {
  const std::string vendor = Names().VendorName(vendorId);
  if (vendor.empty()) return {};
  const std::string model = Names().DeviceName(vendorId, deviceId);
  // With a known vendor but no model, the IDs stand in for the model: the vendor's name, then "PCI
  // 1234:00ab".
  return vendor + " " + (model.empty() ? IdText(vendorId, deviceId) : model);
}

const PciIdNames& PciDeviceClasses::Names() {
  // Created once and then kept; names already in the memo do not come this far.
  if (!names_) names_ = std::make_unique<PciIdNames>(idSource_);
  return *names_;
}

}  // namespace platform::linux_backend
