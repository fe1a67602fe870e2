#include "platform/linux/hid/HidrawNodes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>

namespace platform::linux_backend {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNodePrefix = "hidraw";
constexpr std::string_view kHidNameKey = "HID_NAME=";
// Text attributes are one short line; anything longer is not what sysfs writes.
constexpr std::size_t kMaxTextAttributeBytes = 4096;

bool IsInside(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

fs::path CanonicalOrEmpty(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  return error ? fs::path{} : resolved;
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// The HID device behind a class entry, as long as its link stays inside the sysfs root.
fs::path HidDeviceOf(const fs::path& classEntry, const fs::path& sysfsRoot) {
  const fs::path root = CanonicalOrEmpty(sysfsRoot);
  const fs::path device = CanonicalOrEmpty(classEntry / "device");
  if (root.empty() || device.empty() || !IsInside(device, root)) return {};
  return device;
}

// Reads at most maxBytes; empty when the file cannot be opened or read (an attribute
// whose driver fails the read is as unreadable as a missing one).
std::optional<std::string> ReadFile(const fs::path& path, std::size_t maxBytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content(maxBytes, '\0');
  std::size_t filled = 0;
  bool failed = false;
  while (filled < maxBytes) {
    const ssize_t count = read(fd, content.data() + filled, maxBytes - filled);
    if (count < 0 && errno == EINTR) continue;
    failed = count < 0;
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
  }
  close(fd);
  if (failed) return std::nullopt;
  content.resize(filled);
  return content;
}

std::string WithoutTrailingNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string HidNameOf(const fs::path& hidDevice) {
  return HidNameInUevent(ReadFile(hidDevice / "uevent", kMaxTextAttributeBytes).value_or(""));
}

// The USB device above the HID device is the first ancestor with a vendor ID; a HID
// device on another bus (Bluetooth, I2C, uhid) has none and is known by its HID name.
std::string ProductOf(const fs::path& hidDevice, const fs::path& sysfsRoot) {
  if (hidDevice.empty()) return {};
  const fs::path root = CanonicalOrEmpty(sysfsRoot);
  for (fs::path folder = hidDevice.parent_path(); IsInside(folder, root); folder = folder.parent_path()) {
    if (Exists(folder / "idVendor")) {
      return WithoutTrailingNewline(ReadFile(folder / "product", kMaxTextAttributeBytes).value_or(""));
    }
  }
  return HidNameOf(hidDevice);
}

std::optional<ReportLayout> LayoutOf(const fs::path& hidDevice) {
  if (hidDevice.empty()) return std::nullopt;
  // One byte more than the limit, so that an oversized descriptor is seen and refused.
  const std::optional<std::string> descriptor = ReadFile(hidDevice / "report_descriptor", kMaxDescriptorBytes + 1);
  if (!descriptor) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(descriptor->data());
  return ParseReportDescriptor(std::span(bytes, descriptor->size()));
}

// The hidraw entries of DEV, by name. Reading the folder asks nothing of the nodes
// themselves: a stat or an open of a node reaches its driver (or a FUSE server), which
// may take its time, and most nodes are not the watchdog's.
std::set<std::string> HidrawEntries(const fs::path& devRoot) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(devRoot, error), end; !error && entry != end; entry.increment(error)) {
    std::string name = entry->path().filename().string();
    if (HidrawNodeNumber(name)) names.insert(std::move(name));
  }
  return names;
}

}  // namespace

std::optional<unsigned> HidrawNodeNumber(std::string_view name) {
  if (!name.starts_with(kNodePrefix) || name.size() == kNodePrefix.size()) return std::nullopt;
  const std::string_view digits = name.substr(kNodePrefix.size());
  unsigned number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

std::string HidNameInUevent(std::string_view uevent) {
  while (!uevent.empty()) {
    const std::size_t end = std::min(uevent.find('\n'), uevent.size());
    const std::string_view line = uevent.substr(0, end);
    if (line.starts_with(kHidNameKey)) return std::string(line.substr(kHidNameKey.size()));
    uevent.remove_prefix(std::min(end + 1, uevent.size()));
  }
  return {};
}

std::vector<HidrawNodeId> ListHidrawNodes(const fs::path& sysfsRoot, const fs::path& devRoot) {
  std::vector<HidrawNodeId> nodes;
  const std::set<std::string> made = HidrawEntries(devRoot);
  const fs::path classFolder = sysfsRoot / "class" / "hidraw";
  std::error_code error;
  for (fs::directory_iterator entry(classFolder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    const std::optional<unsigned> number = HidrawNodeNumber(name);
    if (!number || !made.contains(name)) continue;
    nodes.push_back({name, *number, HidDeviceOf(entry->path(), sysfsRoot)});
  }
  std::sort(nodes.begin(), nodes.end(),
            [](const HidrawNodeId& a, const HidrawNodeId& b) { return std::tie(a.number, a.name) < std::tie(b.number, b.name); });
  return nodes;
}

HidrawNodeInfo ReadHidrawNode(const HidrawNodeId& id, const fs::path& sysfsRoot, const fs::path& devRoot) {
  return {id, devRoot / id.name, ProductOf(id.hidDevice, sysfsRoot), LayoutOf(id.hidDevice)};
}

std::string NodeAndProduct(const HidrawNodeInfo& info) {
  return info.node.string() + " (" + (info.product.empty() ? "no product string" : info.product) + ")";
}

}  // namespace platform::linux_backend
