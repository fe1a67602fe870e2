#include "platform/linux/SysfsPaths.h"

#include <cstdlib>

namespace platform::linux_backend {
namespace {

// A relative root would depend on the working folder, so it is not taken.
std::filesystem::path RootFromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] != '/') return fallback;
  return value;
}

}  // namespace

std::filesystem::path SysfsRoot() { return RootFromEnvironment("KESTRUNE_SYSFS_ROOT", "/sys"); }

std::filesystem::path DevRoot() { return RootFromEnvironment("KESTRUNE_DEV_ROOT", "/dev"); }

}  // namespace platform::linux_backend
