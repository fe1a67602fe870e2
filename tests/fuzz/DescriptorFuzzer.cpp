// Report descriptors of any shape, as a device may hand them over: the parser refuses
// or measures each without reading outside it, and what it measures stays within the
// kernel's limits.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/linux/hid/ReportDescriptor.h"

using platform::linux_backend::kMaxReportBytes;
using platform::linux_backend::ParseReportDescriptor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto layout = ParseReportDescriptor(std::span(data, size));
  if (!layout) return 0;
  if (layout->LongestInputBytes() > kMaxReportBytes || layout->LongestOutputBytes() > kMaxReportBytes) std::abort();
  // Without report IDs every report is report 0 (with them, items before the first ID
  // still make a report 0, as the kernel counts them).
  for (const auto* reports : {&layout->inputBits, &layout->outputBits}) {
    for (const auto& [id, bits] : *reports) {
      if (id != 0 && !layout->usesReportIds) std::abort();
      if ((bits + 7) / 8 > kMaxReportBytes) std::abort();
    }
  }
  // The longest output report is one of them (an ID of 0 when there is none).
  if (layout->outputBits.empty()) {
    if (layout->LongestOutputReportId() != 0 || layout->LongestOutputBytes() != 0) std::abort();
  } else if (!layout->outputBits.contains(layout->LongestOutputReportId()) ||
             (layout->outputBits.at(layout->LongestOutputReportId()) + 7) / 8 != layout->LongestOutputBytes()) {
    std::abort();
  }
  return 0;
}
