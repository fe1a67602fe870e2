#pragma once

// HID report descriptors for emulated devices: one vendor-defined application
// collection with byte-sized input and output reports.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace emulator {

// Without report IDs: one input report of inputDataLength bytes and, when
// outputReportLength > 1, one output report of outputReportLength - 1 bytes (the
// length the PC writes counts the report ID byte). With report IDs: input report 1, and
// output reports 1, 2 and 3, of which report 2 is the longest (outputReportLength - 1
// bytes) and the others half as long, so that only the longest gives the length.
std::vector<std::uint8_t> VendorReportDescriptor(std::size_t inputDataLength, std::size_t outputReportLength,
                                                 bool withReportIds);

inline constexpr std::uint8_t kInputReportId = 1;

}  // namespace emulator
