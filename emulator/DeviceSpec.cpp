/*
 * Turns the plug request's key=value options into a DeviceSpec and works out the HID name the
 * device shows. ApplyPlugOption takes one option at a time, checks it, and either stores it or
 * gives back the error text, so the caller starts from the defaults and stops at the first error.
 */
#include "DeviceSpec.h"

#include <charconv>
#include <cstdio>

#include "ControlProtocol.h"

namespace emulator {
namespace {

// HID_MAX_BUFFER_SIZE: hidraw refuses longer reports.
constexpr std::size_t kMaxReportLength = 16384;

// from_chars takes no sign, leading space or "0x" for an unsigned value, and the test on end
// refuses trailing text. The limit is checked before the cast narrows the value, so hexadecimal
// 11209 is refused as an id rather than cut to 1209.
template <typename Number>
std::optional<Number> ParseNumber(const std::string& text, int base, Number max) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
  return static_cast<Number>(value);
}

}  // namespace

std::string DeviceSpec::EffectiveHidName() const {
  if (!hidName.empty()) return hidName;
  // usbhid's naming: "manufacturer product", without repeating a manufacturer that the
  // product already begins with, and "HID vvvv:pppp" when the device has neither.
  if (product.empty() && manufacturer.empty()) {
    char name[16];
    std::snprintf(name, sizeof name, "HID %04x:%04x", vendorId, productId);
    return name;
  }
  if (product.empty()) return manufacturer;
  // rfind from position 0 looks only at the beginning, and case counts. "Kestrune" with "Kestrune
  // Pad" gives "Kestrune Pad", but the default product "HID KESTRUNE" gives "Kestrune HID
  // KESTRUNE".
  if (manufacturer.empty() || product.rfind(manufacturer, 0) == 0) return product;
  return manufacturer + " " + product;
}

// The helpers below write to their target only after the value has passed, so a refused option
// leaves spec as it was.
std::optional<std::string> ApplyPlugOption(DeviceSpec& spec, const std::string& key, const std::string& value) {
  const auto flag = [&](bool& to) -> std::optional<std::string> {
    if (value != "0" && value != "1") return key + " must be 0 or 1";
    to = value == "1";
    return std::nullopt;
  };
  const auto length = [&](std::size_t& to) -> std::optional<std::string> {
    const auto n = ParseNumber<std::size_t>(value, 10, kMaxReportLength);
    if (!n) return key + " must be a length from 0 to " + std::to_string(kMaxReportLength);
    to = *n;
    return std::nullopt;
  };
  const auto id = [&](std::uint16_t& to) -> std::optional<std::string> {
    const auto n = ParseNumber<std::uint16_t>(value, 16, 0xFFFF);
    if (!n) return key + " must be four hexadecimal digits at most";
    to = *n;
    return std::nullopt;
  };

  if (key == "product") {
    spec.product = value;
  } else if (key == "manufacturer") {
    spec.manufacturer = value;
  } else if (key == "name") {
    spec.hidName = value;
  } else if (key == "serial") {
    spec.serial = value;
  } else if (key == "vid") {
    return id(spec.vendorId);
  } else if (key == "pid") {
    return id(spec.productId);
  } else if (key == "in") {
    return length(spec.inputDataLength);
  } else if (key == "out") {
    return length(spec.outputReportLength);
  } else if (key == "ids") {
    return flag(spec.reportIds);
  } else if (key == "bus") {
    if (value != "usb" && value != "uhid") return "bus must be usb or uhid";
    spec.onUsb = value == "usb";
  } else if (key == "firmware") {
    return flag(spec.firmware);
  } else if (key == "descriptor") {
    const auto bytes = ParseHexBytes(value);
    // Empty bytes are refused because an empty descriptor in the spec means one built from the
    // lengths.
    if (!bytes || bytes->empty()) return "descriptor must be hexadecimal bytes";
    spec.descriptor = *bytes;
  } else {
    return "unknown plug option " + key;
  }
  return std::nullopt;
}

}  // namespace emulator
