#pragma once

// What an emulated HID device looks like from the PC: its USB identity and its reports.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emulator {

struct DeviceSpec {
  std::string product = "HID KESTRUNE";  // the USB device's product string; empty: it has none
  std::string manufacturer = "Kestrune";
  std::string hidName;  // HID_NAME; empty: made from manufacturer and product as the kernel does
  std::string serial;   // empty: none
  std::uint16_t vendorId = 0x1209;
  std::uint16_t productId = 0x0001;
  std::size_t inputDataLength = 64;
  std::size_t outputReportLength = 65;  // as the PC writes it, counting the report ID byte; 0: none
  bool reportIds = false;
  // A HID device made through uhid has no USB device above it (and so no product file).
  bool onUsb = true;
  bool firmware = true;                // answers as a watchdog does
  std::vector<std::uint8_t> descriptor;  // empty: built from the lengths above

  std::string EffectiveHidName() const;
};

// Reads the control channel's plug options (product, manufacturer, name, serial, vid,
// pid, in, out, ids, bus=usb|uhid, firmware, descriptor) over the defaults; the error text when one
// is malformed or unknown.
std::optional<std::string> ApplyPlugOption(DeviceSpec& spec, const std::string& key, const std::string& value);

}  // namespace emulator
