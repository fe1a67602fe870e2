#pragma once

// A sysfs tree of PCI functions in a temp folder, shaped like the kernel's, with
// KESTRUNE_SYSFS_ROOT pointing at it, and a PCI ID file of its own:
//
//   ROOT/sys/devices/pci0000:00/ADDRESS/   class, vendor, device, config (256 bytes)
//   ROOT/sys/bus/pci/devices/ADDRESS       -> ../../../devices/pci0000:00/ADDRESS

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fakes {

class FakePciTree {
 public:
  enum class Config { kAnswers, kAllOnes, kUnreadable };

  struct Function {
    std::string address;
    std::uint32_t classCode = 0x030000;
    std::uint16_t vendorId = 0x10de;
    std::uint16_t deviceId = 0x1b80;
    Config config = Config::kAnswers;
  };

  FakePciTree() {
    char pattern[] = "/tmp/kestrune-pci-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // Readable by all, so that a test that reads as "nobody" still sees the tree.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
    std::filesystem::create_directories(Devices());
    std::filesystem::create_directories(Functions());
    setenv("KESTRUNE_SYSFS_ROOT", Sys().c_str(), 1);
  }
  ~FakePciTree() {
    unsetenv("KESTRUNE_SYSFS_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FakePciTree(const FakePciTree&) = delete;
  FakePciTree& operator=(const FakePciTree&) = delete;

  std::filesystem::path Sys() const { return root_ / "sys"; }
  std::filesystem::path Devices() const { return Sys() / "bus/pci/devices"; }

  void Add(const Function& function) {
    const std::filesystem::path folder = Functions() / function.address;
    std::filesystem::create_directories(folder);
    Write(folder / "class", Hex(function.classCode, 6));
    Write(folder / "vendor", Hex(function.vendorId, 4));
    Write(folder / "device", Hex(function.deviceId, 4));
    std::string config(256, '\0');
    config[0] = static_cast<char>(function.vendorId & 0xFF);
    config[1] = static_cast<char>(function.vendorId >> 8);
    config[2] = static_cast<char>(function.deviceId & 0xFF);
    config[3] = static_cast<char>(function.deviceId >> 8);
    Write(folder / "config", function.config == Config::kAllOnes ? std::string(256, '\xFF') : config);
    // No one but root may open it, and root only when reading as itself.
    if (function.config == Config::kUnreadable) chmod((folder / "config").c_str(), 0);
    std::filesystem::create_directory_symlink("../../../devices/pci0000:00/" + function.address,
                                              Devices() / function.address);
  }

  // The function falls off the bus: listed still, its configuration space all ones.
  void Drop(const std::string& address) { Write(Functions() / address / "config", std::string(256, '\xFF')); }

  // The kernel puts the function to sleep, or wakes it: its power/runtime_status.
  void SetRuntimeStatus(const std::string& address, const std::string& status) {
    std::filesystem::create_directories(Functions() / address / "power");
    Write(Functions() / address / "power/runtime_status", status + "\n");
  }

  // The configuration space of a function, for a test that watches who opens it.
  std::filesystem::path ConfigOf(const std::string& address) const { return Functions() / address / "config"; }

  void Remove(const std::string& address) {
    std::filesystem::remove(Devices() / address);
    std::filesystem::remove_all(Functions() / address);
  }

  // An ID file in the format of pci.ids: vendor lines, and device lines after a tab.
  std::filesystem::path WriteIdFile(const std::string& content) const {
    const std::filesystem::path file = root_ / "pci.ids";
    Write(file, content);
    return file;
  }

 private:
  std::filesystem::path Functions() const { return Sys() / "devices/pci0000:00"; }

  static std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x\n", digits, value);
    return text;
  }
  static void Write(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  std::filesystem::path root_;
};

}  // namespace fakes
