/*
 * Finds PCI functions of one base class by walking the sysfs device folder, and tells from a
 * function's configuration space whether it still responds. Listing and the power check share one
 * bounded file reader, whose failures come back as nullopt, so each caller decides what an
 * unreadable attribute means. Nothing is kept between calls: each one reads sysfs afresh.
 */
#include "platform/linux/pci/PciFunctions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

namespace platform::linux_backend {
namespace fs = std::filesystem;
namespace {

constexpr std::uint16_t kNoVendor = 0xFFFF;
// "0x030000\n" and "0x10de\n": anything longer is not what sysfs writes.
constexpr std::size_t kMaxHexAttributeBytes = 32;
// The longest status the kernel writes is "unsupported\n".
constexpr std::size_t kMaxRuntimeStatusBytes = 16;

// Makes one read of at most maxBytes, so longer content is cut off there; an empty file gives an
// empty string, not nullopt.
std::optional<std::string> ReadShortFile(const fs::path& path, std::size_t maxBytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string content(maxBytes, '\0');
  ssize_t count;
  do {
    count = read(fd, content.data(), content.size());
  } while (count < 0 && errno == EINTR);
  // Closed before the result is judged, so a failed read leaves no descriptor open.
  close(fd);
  if (count < 0) return std::nullopt;
  content.resize(static_cast<std::size_t>(count));
  return content;
}

// A sysfs hexadecimal attribute: "0x" and digits, one newline after them.
std::optional<std::uint32_t> ReadHexAttribute(const fs::path& path) {
  const auto text = ReadShortFile(path, kMaxHexAttributeBytes);
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.ends_with('\n')) digits.remove_suffix(1);
  if (!digits.starts_with("0x")) return std::nullopt;
  digits.remove_prefix(2);
  std::uint32_t value = 0;
  // from_chars takes no "0x" itself, hence the prefix removed above. "0x030000\n" becomes "030000"
  // and gives 0x030000; trailing characters, as in "0x03zz", or a value beyond 32 bits give
  // nullopt.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

// As the function's power/runtime_status says; false when that cannot be read.
bool RuntimeSuspended(const fs::path& configFile) {
  const auto status = ReadShortFile(configFile.parent_path() / "power/runtime_status", kMaxRuntimeStatusBytes);
  // An empty optional compares unequal to the text, which covers the unreadable case.
  return status == "suspended\n";
}

}  // namespace

fs::path PciDevicesFolder(const fs::path& sysfsRoot) { return sysfsRoot / "bus/pci/devices"; }

std::optional<std::vector<PciFunction>> ListPciFunctions(const fs::path& sysfsRoot, std::uint8_t baseClass) {
  std::error_code error;
  fs::directory_iterator entries(PciDevicesFolder(sysfsRoot), error);
  if (error) return std::nullopt;
  std::vector<PciFunction> functions;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    PciFunction function;
    function.address = entries->path().filename().string();
    function.folder = entries->path();
    const auto classCode = ReadHexAttribute(function.folder / "class");
    // One unreadable entry is skipped without failing the whole listing.
    if (!classCode) continue;
    function.classCode = *classCode;
    if (function.BaseClass() != baseClass) continue;
    // An unreadable ID becomes 0 and the function stays in the list.
    function.vendorId = static_cast<std::uint16_t>(ReadHexAttribute(function.folder / "vendor").value_or(0));
    function.deviceId = static_cast<std::uint16_t>(ReadHexAttribute(function.folder / "device").value_or(0));
    functions.push_back(std::move(function));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished;
  // this check keeps a partial list from being returned.
  if (error) return std::nullopt;
  // Directory iteration has no specified order.
  std::sort(functions.begin(), functions.end(),
            [](const PciFunction& a, const PciFunction& b) { return a.address < b.address; });
  return functions;
}

bool ConfigurationAnswers(const fs::path& configFile) {
  // Must come before the pread below, the access that would wake the function.
  if (RuntimeSuspended(configFile)) return true;
  const int fd = open(configFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;
  std::array<std::uint8_t, 2> vendor{};
  ssize_t count;
  do {
    count = pread(fd, vendor.data(), vendor.size(), 0);
  } while (count < 0 && errno == EINTR);
  close(fd);
  // Covers both -1 and a short read. With two bytes, DE 10 gives 0x10DE and answers, while FF FF
  // does not.
  if (count != static_cast<ssize_t>(vendor.size())) return true;
  // Little-endian, as all of the configuration space.
  return (vendor[0] | vendor[1] << 8) != kNoVendor;
}

}  // namespace platform::linux_backend
