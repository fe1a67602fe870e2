#include "platform/linux/hid/ReportDescriptor.h"

#include <algorithm>
#include <array>
#include <vector>

namespace platform::linux_backend {
namespace {

// The kernel refuses descriptors beyond these, so no device that works can need more.
constexpr std::uint32_t kMaxReportSizeBits = 256;
constexpr std::uint32_t kMaxReportCount = 12288;
constexpr std::size_t kMaxGlobalStackDepth = 4;
// One byte of the kernel's report buffer is kept for the report ID.
constexpr std::uint64_t kMaxReportBits = (kMaxReportBytes - 1) * 8;

constexpr std::uint8_t kLongItemPrefix = 0xFE;
// A long item's prefix is followed by its data size and its tag, then the data.
constexpr std::size_t kLongItemHeaderBytes = 2;

// The first four are a short item's type bits; a long item is told by its prefix alone.
enum class ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2, kReserved = 3, kLong = 4 };

namespace main_tag {
constexpr std::uint8_t kInput = 0x8;
constexpr std::uint8_t kOutput = 0x9;
constexpr std::uint8_t kCollection = 0xA;
constexpr std::uint8_t kFeature = 0xB;
constexpr std::uint8_t kEndCollection = 0xC;
}  // namespace main_tag

namespace global_tag {
constexpr std::uint8_t kReportSize = 0x7;
constexpr std::uint8_t kReportId = 0x8;
constexpr std::uint8_t kReportCount = 0x9;
constexpr std::uint8_t kPush = 0xA;
constexpr std::uint8_t kPop = 0xB;
}  // namespace global_tag

struct Item {
  ItemType type;
  std::uint8_t tag;
  std::uint32_t value;  // the item's data, unsigned, little-endian
};

// The global items that shape a report; Push and Pop save and restore them together.
struct GlobalState {
  std::uint32_t reportSizeBits = 0;
  std::uint32_t reportCount = 0;
  std::uint8_t reportId = 0;
};

// Reads the item at position, advancing past it and its data; empty when the item runs
// past the end of the descriptor. A long item's data is skipped, not read.
std::optional<Item> NextItem(std::span<const std::uint8_t> descriptor, std::size_t& position) {
  constexpr std::array<std::size_t, 4> kDataBytes = {0, 1, 2, 4};
  const std::uint8_t prefix = descriptor[position];
  const std::size_t remaining = descriptor.size() - position - 1;
  if (prefix == kLongItemPrefix) {
    if (remaining < kLongItemHeaderBytes) return std::nullopt;
    const std::size_t dataBytes = descriptor[position + 1];
    if (remaining - kLongItemHeaderBytes < dataBytes) return std::nullopt;
    position += 1 + kLongItemHeaderBytes + dataBytes;
    return Item{ItemType::kLong, 0, 0};
  }
  const std::size_t dataBytes = kDataBytes[prefix & 0x3];
  if (remaining < dataBytes) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < dataBytes; ++i) value |= std::uint32_t{descriptor[position + 1 + i]} << (8 * i);
  position += 1 + dataBytes;
  return Item{static_cast<ItemType>((prefix >> 2) & 0x3), static_cast<std::uint8_t>(prefix >> 4), value};
}

std::size_t LongestBytes(const std::map<std::uint8_t, std::uint32_t>& bits) {
  std::uint32_t longest = 0;
  for (const auto& [id, reportBits] : bits) longest = std::max(longest, reportBits);
  return (longest + 7) / 8;
}

class Parser {
 public:
  bool Apply(const Item& item) {
    switch (item.type) {
      case ItemType::kMain:
        return ApplyMain(item);
      case ItemType::kGlobal:
        return ApplyGlobal(item);
      case ItemType::kLocal:
        return true;  // usages and designators do not change report lengths
      case ItemType::kReserved:
      case ItemType::kLong:
        // They shape no report. Refusing the whole descriptor for one of them would
        // leave a watchdog with no output report, never written to.
        return true;
    }
    return false;
  }

  std::optional<ReportLayout> Finish() {
    if (collectionDepth_ != 0) return std::nullopt;
    return std::move(layout_);
  }

 private:
  bool ApplyMain(const Item& item) {
    switch (item.tag) {
      case main_tag::kInput:
        return AddField(layout_.inputBits);
      case main_tag::kOutput:
        return AddField(layout_.outputBits);
      case main_tag::kFeature:
        return AddField(featureBits_);
      case main_tag::kCollection:
        ++collectionDepth_;
        return true;
      case main_tag::kEndCollection:
        if (collectionDepth_ == 0) return false;
        --collectionDepth_;
        return true;
      default:
        return true;  // reserved main tags carry no report data
    }
  }

  bool ApplyGlobal(const Item& item) {
    switch (item.tag) {
      case global_tag::kReportSize:
        if (item.value > kMaxReportSizeBits) return false;
        global_.reportSizeBits = item.value;
        return true;
      case global_tag::kReportCount:
        if (item.value > kMaxReportCount) return false;
        global_.reportCount = item.value;
        return true;
      case global_tag::kReportId:
        if (item.value == 0 || item.value > 0xFF) return false;
        global_.reportId = static_cast<std::uint8_t>(item.value);
        layout_.usesReportIds = true;
        return true;
      case global_tag::kPush:
        if (stack_.size() == kMaxGlobalStackDepth) return false;
        stack_.push_back(global_);
        return true;
      case global_tag::kPop:
        if (stack_.empty()) return false;
        global_ = stack_.back();
        stack_.pop_back();
        return true;
      default:
        return true;  // usage page, logical and physical ranges, units, reserved tags
    }
  }

  // Both factors are bounded above, so the product and the sum fit in 64 bits.
  bool AddField(std::map<std::uint8_t, std::uint32_t>& reports) {
    const std::uint64_t fieldBits = std::uint64_t{global_.reportSizeBits} * global_.reportCount;
    std::uint32_t& reportBits = reports[global_.reportId];
    const std::uint64_t total = reportBits + fieldBits;
    if (total > kMaxReportBits) return false;
    reportBits = static_cast<std::uint32_t>(total);
    return true;
  }

  ReportLayout layout_;
  std::map<std::uint8_t, std::uint32_t> featureBits_;
  GlobalState global_;
  std::vector<GlobalState> stack_;
  std::size_t collectionDepth_ = 0;
};

}  // namespace

std::size_t ReportLayout::LongestInputBytes() const { return LongestBytes(inputBits); }

std::size_t ReportLayout::LongestOutputBytes() const { return LongestBytes(outputBits); }

std::uint8_t ReportLayout::LongestOutputReportId() const {
  const auto longest = std::max_element(outputBits.begin(), outputBits.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
  return longest == outputBits.end() ? 0 : longest->first;
}

std::optional<ReportLayout> ParseReportDescriptor(std::span<const std::uint8_t> descriptor) {
  if (descriptor.empty() || descriptor.size() > kMaxDescriptorBytes) return std::nullopt;
  Parser parser;
  std::size_t position = 0;
  while (position < descriptor.size()) {
    const std::optional<Item> item = NextItem(descriptor, position);
    if (!item || !parser.Apply(*item)) return std::nullopt;
  }
  return parser.Finish();
}

}  // namespace platform::linux_backend
