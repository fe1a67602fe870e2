#pragma once

// What a HID report descriptor says about the device's reports: how long each input
// and output report is, per report ID, and whether the device numbers its reports at
// all. Plain C++: it is only bytes in, sizes out.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

namespace platform::linux_backend {

// The kernel's own limits for a report descriptor and for one report.
inline constexpr std::size_t kMaxDescriptorBytes = 4096;
inline constexpr std::size_t kMaxReportBytes = 16384;

struct ReportLayout {
  // Set when the descriptor declares report IDs: every report then starts with its ID.
  bool usesReportIds = false;
  // Report length in bits, without the ID byte, by report ID (0 when IDs are not used).
  std::map<std::uint8_t, std::uint32_t> inputBits;
  std::map<std::uint8_t, std::uint32_t> outputBits;

  // The longest report of its kind in bytes, without the ID byte; 0 when there is none.
  std::size_t LongestInputBytes() const;
  std::size_t LongestOutputBytes() const;
  // The ID of the longest output report (the lowest such ID on a tie); 0 when there is none.
  std::uint8_t LongestOutputReportId() const;
};

// Empty when the descriptor is malformed: a truncated item, a report ID of 0, a report
// size or count beyond the kernel's limits, a report longer than kMaxReportBytes, a pop
// without a push, a push beyond the stack, or unbalanced collections. Items that shape
// no report (long items, reserved item types and reserved tags) are skipped with their
// data.
std::optional<ReportLayout> ParseReportDescriptor(std::span<const std::uint8_t> descriptor);

}  // namespace platform::linux_backend
