/*
 * Answers device-class queries from a list in memory that can be changed between calls. ClassAt
 * turns an index into a GUID, and that GUID then leads, through Find, to the description or to a
 * set of devices. Each set hands out records that its own Property reads back.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/SSetupAPI.h"
#include "platform/AdapterPresenceWatch.h"

namespace fakes {

// A class source the test fills in: the classes in index order, each with the code its
// index answers (any but kClassFound stands for an index without a valid class), its
// description, and its present devices, or none where the set is not available.
class FakeDeviceClasses : public platform::DeviceClasses {
 public:
  struct Device {
    std::string friendlyName;
    std::string description;
    std::string location;
  };
  struct Class {
    int result = platform::kClassFound;
    platform::ClassGuid guid{};
    std::string description;
    // Empty by default, which still yields a set; only nullopt makes PresentDevices return null.
    std::optional<std::vector<Device>> devices = std::vector<Device>{};
  };

  int ClassAt(std::uint32_t classIndex, platform::ClassGuid& guid) override {
    // With three classes, index 3 is past the end; a failing entry at index 1 returns its own code
    // and leaves guid untouched.
    if (classIndex >= classes.size()) return platform::kClassIndexPastEnd;
    if (classes[classIndex].result == platform::kClassFound) guid = classes[classIndex].guid;
    return classes[classIndex].result;
  }
  std::string ClassDescription(const platform::ClassGuid& guid) override {
    const Class* found = Find(guid);
    return found == nullptr ? std::string() : found->description;
  }
  std::unique_ptr<platform::DeviceInfoSet> PresentDevices(const platform::ClassGuid& guid) override {
    const Class* found = Find(guid);
    if (found == nullptr || !found->devices) return nullptr;
    // The set gets a copy of the devices, so later changes to classes don't reach it.
    return std::make_unique<Set>(guid, *found->devices);
  }

  std::vector<Class> classes;

 private:
  class Set : public platform::DeviceInfoSet {
   public:
    Set(const platform::ClassGuid& guid, std::vector<Device> devices) : guid_(guid), devices_(std::move(devices)) {}
    bool DeviceAt(std::uint32_t memberIndex, platform::DeviceRecord& record) override {
      if (memberIndex >= devices_.size()) return false;
      record = {guid_, memberIndex};
      return true;
    }
    std::string Property(const platform::DeviceRecord& record, platform::DeviceProperty property) override {
      // A record of another class, or one past the last device, reads as empty text.
      if (record.classGuid != guid_ || record.member >= devices_.size()) return {};
      const Device& device = devices_[record.member];
      switch (property) {
        case platform::DeviceProperty::FriendlyName:
          return device.friendlyName;
        case platform::DeviceProperty::DeviceDescription:
          return device.description;
        case platform::DeviceProperty::LocationInformation:
          return device.location;
      }
      return {};
    }

   private:
    platform::ClassGuid guid_;
    std::vector<Device> devices_;
  };

  // The first found entry wins among equal GUIDs. The pointer goes into classes, so it holds only
  // until that vector changes.
  const Class* Find(const platform::ClassGuid& guid) const {
    for (const Class& entry : classes) {
      if (entry.result == platform::kClassFound && entry.guid == guid) return &entry;
    }
    return nullptr;
  }
};

// Remembers whether the adapter watch switched it on.
class FakeAdapterPresenceWatch : public platform::AdapterPresenceWatch {
 public:
  void SetEnabled(bool on) override { enabled = on; }
  // False also before the first call.
  bool enabled = false;
};

}  // namespace fakes
