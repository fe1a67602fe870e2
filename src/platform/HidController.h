#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/HidDevice.h"

namespace platform {

// The HID device controller: it knows the plugged-in HID devices, lends them out and
// tells its owner about changes and input reports. Every event is raised on the
// user-interface thread.
class HidController {
 public:
  virtual ~HidController() = default;

  // Raised once soon after Start(), from the event loop, then after every device-node
  // change that added or removed a HID device. The device list is rescanned before.
  std::function<void()> OnDeviceChange;
  // Raised by Enumerate() once per plugged-in HID device, in list order; returning
  // false stops the enumeration.
  std::function<bool(HidDevice& device, int index)> OnEnumerate;
  // One input report of a checked-out device: data is the report after its ID byte.
  std::function<void(HidDevice& device, std::uint8_t reportId, const std::uint8_t* data, std::size_t size)>
      OnDeviceData;

  // Starts watching device-node changes and posts the first device change to the
  // event loop, so that it is handled once the loop runs.
  virtual void Start() = 0;

  virtual void Enumerate() = 0;

  // Lends out the device at index (during OnEnumerate) and starts reading its reports
  // when it could be opened for reading. A device not checked out by the time its
  // OnEnumerate call returns is closed again.
  virtual std::shared_ptr<HidDevice> CheckOutByIndex(int index) = 0;

  // Gives a device back: its reader stops and it writes nothing from now on.
  virtual void CheckIn(const std::shared_ptr<HidDevice>& device) = 0;
};

}  // namespace platform
