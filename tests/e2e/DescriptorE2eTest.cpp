// The real program, headless, against watchdogs whose report descriptors carry items
// that shape no report: it still sizes its reports from the descriptor and writes them.
// Needs root and /dev/fuse.

#include <algorithm>
#include <array>
#include <memory>

#include "WithEmulator.h"
#include "ReportDescriptor.h"

namespace {
using emulator::LoggedWrite;

// The emulator's descriptor for a device of that shape, with items put in right after
// its application collection opens.
std::vector<std::uint8_t> DescriptorWith(const std::vector<std::uint8_t>& items, std::size_t outputReportLength,
                                         bool reportIds) {
  std::vector<std::uint8_t> descriptor = emulator::VendorReportDescriptor(64, outputReportLength, reportIds);
  constexpr std::array<std::uint8_t, 2> kApplicationCollection = {0xA1, 0x01};
  auto at = std::search(descriptor.begin(), descriptor.end(), kApplicationCollection.begin(),
                        kApplicationCollection.end());
  if (at != descriptor.end()) at += kApplicationCollection.size();
  descriptor.insert(at, items.begin(), items.end());
  return descriptor;
}

class DescriptorE2eTest : public e2e::WithEmulator<> {};

TEST_F(DescriptorE2eTest, AWatchdogWhoseDescriptorCarriesReservedItemsIsWrittenTo) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> items;
    std::size_t length;  // what the program writes: the longest output report and its ID byte
    bool reportIds;
  };
  const std::vector<Case> cases = {
      {"reserved item type", {0x0C}, 65, false},
      {"reserved item type with data", {0xFD, 0x00}, 65, false},
      {"long item", {0xFE, 0x02, 0x10, 0xAA, 0xBB}, 65, false},
      {"reserved main, global and local tags", {0xD1, 0x00, 0xC5, 0x07, 0xB9, 0x01}, 65, false},
      {"reserved and long items among numbered reports", {0x0C, 0xFE, 0x00, 0x10}, 33, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::uint64_t from = NextSeq();
    const std::string descriptor = emulator::HexBytes(DescriptorWith(c.items, c.length, c.reportIds));
    const auto watchdog = Ctl().Plug({"out=" + std::to_string(c.length), c.reportIds ? "ids=1" : "ids=0",
                                      "descriptor=" + descriptor});
    // The first is there before the program starts and is found by its first scan; the
    // others come later and are found through the device-change notices.
    if (i == 0) program_ = home_->Start("run");

    const auto writes = WaitForWrites(watchdog.node, 3, from);
    ASSERT_EQ(writes.size(), 3u) << "too few writes to " << watchdog.node << "\n" << home_->Errors("run");
    EXPECT_TRUE(e2e::HasCode(writes[0], e2e::kSettingsRequest));
    EXPECT_TRUE(e2e::HasCode(writes[1], e2e::kStatisticsRequest));
    EXPECT_TRUE(e2e::IsHeartbeat(writes[2]));
    for (const LoggedWrite& write : writes) {
      EXPECT_EQ(write.bytes.size(), c.length);
      // Without IDs byte 0 is 0; with them it is the ID of the longest output report.
      EXPECT_EQ(write.bytes[0], c.reportIds ? 2 : 0);
    }
    Ctl().Unplug(watchdog.node);
  }
  EXPECT_TRUE(program_->Running()) << home_->Errors("run");
}

}  // namespace
