#pragma once

#include <filesystem>

namespace platform::linux_backend {

// The roots under which every sysfs and device path is looked up: KESTRUNE_SYSFS_ROOT
// and KESTRUNE_DEV_ROOT when set to an absolute path, else /sys and /dev. This is how
// the same code runs against the emulator's trees.
std::filesystem::path SysfsRoot();
std::filesystem::path DevRoot();

// The root a variable's value names (nullptr when unset), or the fallback.
std::filesystem::path RootFromValue(const char* value, const char* fallback);

}  // namespace platform::linux_backend
