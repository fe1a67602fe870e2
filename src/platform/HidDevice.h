#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// One HID device as the HID controller hands it out.
class HidDevice {
 public:
  virtual ~HidDevice() = default;

  // The product string, read once when the device was found; empty when unreadable.
  virtual const std::string& ProductString() const = 0;

  // The output report length the device's capabilities give, counting the report ID
  // byte; 0 when the capabilities cannot be read.
  virtual std::uint16_t OutputReportByteLength() = 0;

  // Writes one output report, byte 0 being the report ID. Failures are silent: the
  // system never looks at the result. A released device writes nothing.
  virtual void WriteReport(const std::uint8_t* report, std::size_t length) = 0;
};

}  // namespace platform
