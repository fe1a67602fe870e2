#include "platform/linux/hid/ReportDescriptor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "HidrawFixtures.h"

namespace {

using hidraw_test::Bytes;
using platform::linux_backend::kMaxReportBytes;
using platform::linux_backend::ParseReportDescriptor;

struct WellFormed {
  std::string name;
  Bytes descriptor;
  bool usesReportIds;
  std::size_t longestInputBytes;
  std::size_t longestOutputBytes;
  std::uint8_t longestOutputReportId;
};

void PrintTo(const WellFormed& c, std::ostream* out) { *out << c.name; }

class WellFormedDescriptorTest : public ::testing::TestWithParam<WellFormed> {};

TEST_P(WellFormedDescriptorTest, GivesReportLengths) {
  const WellFormed& shape = GetParam();
  const auto layout = ParseReportDescriptor(shape.descriptor);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->usesReportIds, shape.usesReportIds);
  EXPECT_EQ(layout->LongestInputBytes(), shape.longestInputBytes);
  EXPECT_EQ(layout->LongestOutputBytes(), shape.longestOutputBytes);
  EXPECT_EQ(layout->LongestOutputReportId(), shape.longestOutputReportId);
}

// A boot keyboard: modifier bits, a reserved byte, six key codes; five LED bits and
// three of padding as its output.
const Bytes kKeyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00,
                         0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01,
                         0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01,
                         0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07,
                         0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};

// Push saves the report count of 16; the 2-byte output in between does not change it.
const Bytes kPushPop = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x10,
                        0xA4, 0x95, 0x02, 0x91, 0x02, 0xB4, 0x91, 0x02, 0xC0};

// The longest report the kernel's buffer takes besides the ID byte: 12288 + 4095 = 16383 bytes.
const Bytes kLongestPossible = {0x75, 0x08, 0x96, 0x00, 0x30, 0x91, 0x02, 0x96, 0xFF, 0x0F, 0x91, 0x02};

// The watchdog's descriptor with items put in right after its collection opens.
Bytes WatchdogWith(const Bytes& items) {
  Bytes descriptor = hidraw_test::VendorDescriptor(64);
  constexpr std::size_t kInsideTheCollection = 7;
  descriptor.insert(descriptor.begin() + kInsideTheCollection, items.begin(), items.end());
  return descriptor;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

INSTANTIATE_TEST_SUITE_P(
    RealWorldShapes, WellFormedDescriptorTest,
    ::testing::Values(WellFormed{"Watchdog64", hidraw_test::VendorDescriptor(64), false, 64, 64, 0},
                      WellFormed{"Vendor8", hidraw_test::VendorDescriptor(8), false, 8, 8, 0},
                      WellFormed{"SeveralIds", hidraw_test::NumberedDescriptor(), true, 63, 31, 2},
                      WellFormed{"Mouse", hidraw_test::MouseDescriptor(), false, 3, 0, 0},
                      WellFormed{"Keyboard", kKeyboard, false, 8, 1, 0},
                      WellFormed{"PushPop", kPushPop, false, 0, 18, 0},
                      WellFormed{"LongestPossible", kLongestPossible, false, 0, kMaxReportBytes - 1, 0}),
    [](const auto& info) { return info.param.name; });

// Items that shape no report are skipped with their data, wherever they stand: the
// watchdog keeps its 64-byte reports. Data that would read as a collection and an
// output report if it were taken for items shows that it is skipped whole.
INSTANTIATE_TEST_SUITE_P(
    SkippedItems, WellFormedDescriptorTest,
    ::testing::Values(
        WellFormed{"ReservedType", WatchdogWith({0x0C}), false, 64, 64, 0},
        WellFormed{"ReservedTypeWithData", WatchdogWith({0xFD, 0x00}), false, 64, 64, 0},
        WellFormed{"ReservedTypeDataLikeItems", WatchdogWith({0x0F, 0xA1, 0x01, 0x91, 0x02}), false, 64, 64, 0},
        WellFormed{"LongItem", WatchdogWith({0xFE, 0x02, 0x10, 0xAA, 0xBB}), false, 64, 64, 0},
        WellFormed{"EmptyLongItem", WatchdogWith({0xFE, 0x00, 0x10}), false, 64, 64, 0},
        WellFormed{"LongItemDataLikeItems", WatchdogWith({0xFE, 0x04, 0x10, 0xA1, 0x01, 0x91, 0x02}), false, 64, 64,
                   0},
        // Main tag D, global tag C, local tag B.
        WellFormed{"ReservedTags", WatchdogWith({0xD1, 0x00, 0xC5, 0x07, 0xB9, 0x01}), false, 64, 64, 0},
        WellFormed{"OutsideTheCollection",
                   Joined({{0x0C}, hidraw_test::VendorDescriptor(64), {0xFD, 0x00, 0xFE, 0x01, 0x10, 0xC0}}), false,
                   64, 64, 0},
        WellFormed{"AmongNumberedReports", Joined({{0xFE, 0x00, 0x10}, hidraw_test::NumberedDescriptor(), {0x0C}}),
                   true, 63, 31, 2}),
    [](const auto& info) { return info.param.name; });

struct Malformed {
  std::string name;
  Bytes descriptor;
};

void PrintTo(const Malformed& c, std::ostream* out) { *out << c.name; }

class MalformedDescriptorTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedDescriptorTest, IsRefused) { EXPECT_FALSE(ParseReportDescriptor(GetParam().descriptor).has_value()); }

INSTANTIATE_TEST_SUITE_P(
    Refused, MalformedDescriptorTest,
    ::testing::Values(
        Malformed{"Empty", {}},
        Malformed{"TruncatedData", {0x06, 0x00, 0xFF, 0x26, 0xFF}},
        Malformed{"TruncatedReservedItem", Joined({hidraw_test::VendorDescriptor(64), {0x0F, 0x00, 0x00}})},
        Malformed{"TruncatedLongItem", Joined({hidraw_test::VendorDescriptor(64), {0xFE, 0x05, 0x10, 0xAA}})},
        Malformed{"LongItemWithoutItsTag", {0xFE, 0x00}},
        Malformed{"LongItemWithoutItsSize", {0xFE}},
        // A skipped item is no cover for a fault around it.
        Malformed{"ReservedItemInAnUnclosedCollection", {0xA1, 0x01, 0x0C}},
        Malformed{"EndWithoutCollection", {0xC0}},
        Malformed{"UnclosedCollection", {0xA1, 0x01, 0x09, 0x01}},
        Malformed{"ReportSizeBeyond256Bits", {0x77, 0x01, 0x01, 0x00, 0x00}},
        Malformed{"HugeReportCount", {0x97, 0xFF, 0xFF, 0xFF, 0xFF}},
        // 256 bits times 12288 passes both limits, and is far beyond any report.
        Malformed{"HugeSizeTimesCount", {0x76, 0x00, 0x01, 0x97, 0x00, 0x30, 0x00, 0x00, 0x91, 0x02}},
        // Four fields of 4096 bytes: each fits, together they pass the 16383 bytes.
        Malformed{"FieldsAddUpBeyondTheBuffer",
                  {0x75, 0x08, 0x96, 0x00, 0x10, 0x91, 0x02, 0x91, 0x02, 0x91, 0x02, 0x91, 0x02}},
        Malformed{"ReportIdZero", {0x85, 0x00}},
        Malformed{"ReportIdAbove255", {0x86, 0x00, 0x01}},
        Malformed{"PopWithoutPush", {0xB4}},
        Malformed{"PushBeyondTheStack", {0xA4, 0xA4, 0xA4, 0xA4, 0xA4}},
        Malformed{"BeyondTheKernelsLength", Bytes(platform::linux_backend::kMaxDescriptorBytes + 1, 0x00)}),
    [](const auto& info) { return info.param.name; });

TEST(ReportDescriptorTest, EveryTruncationInsideTheCollectionIsRefused) {
  // From the collection's first byte on, a shorter prefix either ends inside an item or
  // leaves the collection open.
  const Bytes whole = hidraw_test::NumberedDescriptor();
  const std::size_t collection = 5;
  ASSERT_EQ(whole[collection], 0xA1);
  for (std::size_t length = collection + 1; length < whole.size(); ++length) {
    EXPECT_FALSE(ParseReportDescriptor(std::span(whole.data(), length)).has_value()) << "length " << length;
  }
}

TEST(ReportDescriptorTest, ArbitraryBytesNeverGiveAReportBeyondTheKernelsBuffer) {
  std::mt19937 random(20240315);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> length(1, 64);
  for (int attempt = 0; attempt < 20000; ++attempt) {
    Bytes descriptor(length(random));
    for (auto& value : descriptor) value = static_cast<std::uint8_t>(byte(random));
    const auto layout = ParseReportDescriptor(descriptor);
    if (!layout) continue;
    EXPECT_LT(layout->LongestOutputBytes(), kMaxReportBytes);
    EXPECT_LT(layout->LongestInputBytes(), kMaxReportBytes);
  }
}

}  // namespace
