#include "PciBus.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace emulator {
namespace fs = std::filesystem;
namespace {

constexpr char kRootComplex[] = "devices/pci0000:00";
constexpr char kBusLinks[] = "bus/pci/devices";
// A conventional function's configuration space, as root reads it.
constexpr std::size_t kConfigBytes = 256;
constexpr unsigned kLastBus = 0xFF;
constexpr char kRuntimeStatus[] = "power/runtime_status";

// The digits are a minimum width, so leading zeros stay: 0x30000 with 6 digits becomes "0x030000"
// and a newline.
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x\n", digits, value);
  return text;
}

// Through a file beside it and a rename, so that a reader sees the old bytes or the new
// ones, never an empty file.
void ReplaceFile(const fs::path& path, const std::string& content) {
  // In the same folder, because a rename replaces its target in one step only within one file
  // system.
  const fs::path temporary = path.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closed before the check, so that a failed flush is caught and the old file is not replaced
    // by a cut-off one.
    out.close();
    if (!out) throw std::system_error(errno ? errno : EIO, std::generic_category(), "writing " + path.string());
  }
  fs::rename(temporary, path);
}

// Multi-byte fields are little-endian, as PCI defines them: vendor 0x10de is stored as DE 10.
// Bytes not set here stay zero.
std::string Config(const PciFunctionSpec& spec) {
  std::string config(kConfigBytes, '\0');
  const auto put16 = [&](std::size_t at, std::uint16_t value) {
    config[at] = static_cast<char>(value & 0xFF);
    config[at + 1] = static_cast<char>(value >> 8);
  };
  put16(0x00, spec.vendorId);
  put16(0x02, spec.deviceId);
  // The class code takes three bytes, lowest first: 0x0c0330 becomes 30, 03, 0C.
  config[0x09] = static_cast<char>(spec.classCode & 0xFF);  // programming interface
  config[0x0A] = static_cast<char>((spec.classCode >> 8) & 0xFF);
  config[0x0B] = static_cast<char>((spec.classCode >> 16) & 0xFF);
  put16(0x2C, spec.vendorId);  // subsystem: the maker's own board
  put16(0x2E, spec.deviceId);
  return config;
}

std::optional<std::uint32_t> ParseHex(const std::string& text, std::uint32_t max) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops at the first character that is not a digit, so the whole text must have been
  // used. "10de" passes; "0x10de" stops at the x and is refused.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace

// The spec changes only after a value has parsed, so a refused option leaves it as it was.
std::optional<std::string> ApplyPciOption(PciFunctionSpec& spec, const std::string& key, const std::string& value) {
  if (key == "class") {
    const auto code = ParseHex(value, 0xFFFFFF);
    if (!code) return std::string("class must be six hexadecimal digits at most");
    spec.classCode = *code;
  } else if (key == "vendor" || key == "device") {
    const auto id = ParseHex(value, 0xFFFF);
    if (!id) return key + " must be four hexadecimal digits at most";
    (key == "vendor" ? spec.vendorId : spec.deviceId) = static_cast<std::uint16_t>(*id);
  } else {
    return "unknown option " + key;
  }
  return std::nullopt;
}

PciBus::PciBus(TreeRoots roots) : roots_(std::move(roots)) {
  fs::create_directories(roots_.sys / kRootComplex);
  fs::create_directories(roots_.sys / kBusLinks);
}

// These sit on bus 0 and Add starts at bus 1, so the two never compete for an address.
// 0000:00:14.0 is also the folder under which SysfsTree.cpp puts the root hub.
void PciBus::AddMachineFunctions() {
  Create("0000:00:00.0", {0x060000, 0x8086, 0x3e30});
  Create("0000:00:14.0", {0x0c0330, 0x8086, 0xa36d});
  Create("0000:00:17.0", {0x010601, 0x8086, 0xa352});
  Create("0000:00:1f.6", {0x020000, 0x8086, 0x15bc});
}

std::string PciBus::Add(const PciFunctionSpec& spec) {
  for (unsigned bus = 1; bus <= kLastBus; ++bus) {
    char address[16];
    std::snprintf(address, sizeof address, "0000:%02x:00.0", bus);
    // The lowest free bus wins, so one freed by Remove is used again. Bus numbers are hexadecimal:
    // after 0000:09:00.0 comes 0000:0a:00.0.
    if (functions_.contains(address)) continue;
    Create(address, spec);
    return address;
  }
  throw std::runtime_error("every bus has a function");
}

void PciBus::Create(const std::string& address, const PciFunctionSpec& spec) {
  const fs::path folder = roots_.sys / kRootComplex / address;
  fs::create_directories(folder);
  ReplaceFile(folder / "class", Hex(spec.classCode, 6));
  ReplaceFile(folder / "vendor", Hex(spec.vendorId, 4));
  ReplaceFile(folder / "device", Hex(spec.deviceId, 4));
  ReplaceFile(folder / "config", Config(spec));
  fs::create_directories(folder / "power");
  ReplaceFile(folder / kRuntimeStatus, "active\n");
  fs::create_directory_symlink(fs::path("../../..") / kRootComplex / address, roots_.sys / kBusLinks / address);
  functions_[address] = spec;
}

void PciBus::Known(const std::string& address) const {
  if (!functions_.contains(address)) throw std::runtime_error("no PCI function " + address);
}

void PciBus::Remove(const std::string& address) {
  Known(address);
  fs::remove(roots_.sys / kBusLinks / address);
  const fs::path folder = roots_.sys / kRootComplex / address;
  // The USB controller's folder holds the watchdog's tree too; only its own files go.
  for (const char* attribute : {"class", "vendor", "device", "config", kRuntimeStatus}) fs::remove(folder / attribute);
  fs::remove(folder / "power");
  std::error_code notEmpty;
  fs::remove(folder, notEmpty);  // only when nothing else hangs under it
  functions_.erase(address);
}

void PciBus::SetRuntimeStatus(const std::string& address, const std::string& status) {
  Known(address);
  if (status != "active" && status != "suspended") throw std::runtime_error("status must be active or suspended");
  ReplaceFile(roots_.sys / kRootComplex / address / kRuntimeStatus, status + "\n");
}

void PciBus::Drop(const std::string& address) {
  Known(address);
  // The link, the other attributes and the map entry stay, so the address remains taken until
  // Remove.
  ReplaceFile(roots_.sys / kRootComplex / address / "config", std::string(kConfigBytes, '\xFF'));
}

}  // namespace emulator
