/*
 * Builds a HID report descriptor as a flat run of short items. DescriptorWriter picks the size of
 * each item and appends its bytes; VendorReportDescriptor decides which items appear, in one
 * application collection that it opens and closes itself. Order matters, because a HID parser
 * applies the report ID, sizes and usages it has read so far to the next input or output item.
 */
#include "ReportDescriptor.h"

namespace emulator {
namespace {

// Short items: the prefix byte is tag | type | size code (1, 2 or 4 data bytes).
enum : std::uint8_t {
  kUsagePage = 0x04,
  kLogicalMinimum = 0x14,
  kLogicalMaximum = 0x24,
  kReportSize = 0x74,
  kReportId = 0x84,
  kReportCount = 0x94,
  kUsage = 0x08,
  kInput = 0x80,
  kOutput = 0x90,
  kCollection = 0xA0,
  kEndCollection = 0xC0,
};
constexpr std::uint8_t kApplicationCollection = 0x01;
constexpr std::uint8_t kDataVariableAbsolute = 0x02;
constexpr std::uint16_t kVendorUsagePage = 0xFF00;

class DescriptorWriter {
 public:
  // Logical extents are signed: 255 needs two bytes, as 0x00FF.
  void SignedItem(std::uint8_t prefix, std::int32_t value) {
    if (value >= -128 && value <= 127) {
      Item(prefix, static_cast<std::uint8_t>(value));
    } else if (value >= -32768 && value <= 32767) {
      // The size is forced because Item alone would fit 255 into one byte, FF, which a parser
      // reads as -1. Logical maximum 255 thus becomes 26 FF 00.
      Item(prefix, static_cast<std::uint16_t>(value), 2);
    } else {
      Item(prefix, static_cast<std::uint32_t>(value), 4);
    }
  }

  // An unsigned item in the fewest data bytes, or in minimumSize bytes.
  void Item(std::uint8_t prefix, std::uint32_t value, int minimumSize = 1) {
    if (value <= 0xFF && minimumSize == 1) {
      bytes_.push_back(prefix | 1);
      bytes_.push_back(static_cast<std::uint8_t>(value));
    } else if (value <= 0xFFFF && minimumSize <= 2) {
      // Data bytes go lowest first: usage page 0xFF00 becomes 06 00 FF.
      bytes_.push_back(prefix | 2);
      bytes_.push_back(static_cast<std::uint8_t>(value));
      bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    } else {
      // Size code 3 means four data bytes, not three.
      bytes_.push_back(prefix | 3);
      for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  void Bare(std::uint8_t prefix) { bytes_.push_back(prefix); }

  // Declares count fields of 8 bits each. The usage must be repeated for every array, since a main
  // item clears it; the other settings would carry over but are written again, so that no call
  // depends on an earlier one.
  void ByteArray(std::uint8_t mainItem, std::uint8_t usage, std::size_t count) {
    Item(kUsage, usage);
    SignedItem(kLogicalMinimum, 0);
    SignedItem(kLogicalMaximum, 0xFF);
    Item(kReportSize, 8);
    Item(kReportCount, static_cast<std::uint32_t>(count));
    Item(mainItem, kDataVariableAbsolute);
  }

  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::vector<std::uint8_t> VendorReportDescriptor(std::size_t inputDataLength, std::size_t outputReportLength,
                                                 bool withReportIds) {
  DescriptorWriter d;
  d.Item(kUsagePage, kVendorUsagePage);
  d.Item(kUsage, 0x01);
  d.Item(kCollection, kApplicationCollection);
  if (withReportIds) d.Item(kReportId, kInputReportId);
  if (inputDataLength > 0) d.ByteArray(kInput, 0x02, inputDataLength);

  // The length includes the report ID byte, so 1 leaves no data and no output report is declared.
  if (outputReportLength > 1) {
    const std::size_t longest = outputReportLength - 1;
    if (withReportIds) {
      // A length of 65 gives reports of 32, 64 and 32 bytes. With a single data byte, half would
      // be 0, so all three get 1.
      const std::size_t shorter = longest > 1 ? longest / 2 : 1;
      const std::size_t lengths[] = {shorter, longest, shorter};
      for (std::uint32_t id = 1; id <= 3; ++id) {
        d.Item(kReportId, id);
        d.ByteArray(kOutput, 0x03, lengths[id - 1]);
      }
    } else {
      d.ByteArray(kOutput, 0x03, longest);
    }
  }
  d.Bare(kEndCollection);
  return d.Take();
}

}  // namespace emulator
