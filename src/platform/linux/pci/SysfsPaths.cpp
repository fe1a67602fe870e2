#include "platform/linux/pci/SysfsPaths.h"

#include <cstdlib>

namespace platform::linux_backend {

// A relative root would depend on the working folder, so it is not taken.
std::filesystem::path RootFromValue(const char* value, const char* fallback) {
  if (value == nullptr || value[0] != '/') return fallback;
  return value;
}

std::filesystem::path SysfsRoot() { return RootFromValue(std::getenv("KESTRUNE_SYSFS_ROOT"), "/sys"); }

std::filesystem::path DevRoot() { return RootFromValue(std::getenv("KESTRUNE_DEV_ROOT"), "/dev"); }

}  // namespace platform::linux_backend
