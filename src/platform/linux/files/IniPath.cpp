#include "platform/linux/files/IniPath.h"

#include <sys/stat.h>

#include <string_view>

#include "platform/linux/files/Files.h"

namespace platform::linux_backend {
namespace {

constexpr char kSettingsFileName[] = "KS.ini";
constexpr char kSettingsFolderName[] = "kestrune";
constexpr std::string_view kSystemFolders[] = {"/usr", "/bin", "/sbin", "/opt"};

bool Exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

bool IsSystemFolder(const std::string& folder) {
  std::string_view path(folder);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  for (std::string_view system : kSystemFolders) {
    if (path.substr(0, system.size()) == system && (path.size() == system.size() || path[system.size()] == '/')) {
      return true;
    }
  }
  return false;
}

std::string SettingsFilePath(const std::string& executablePath, const std::string& configHome) {
  const std::size_t slash = executablePath.rfind('/');
  if (slash != std::string::npos) {
    const std::string folder = executablePath.substr(0, slash + 1);
    const std::string beside = folder + kSettingsFileName;
    if (Exists(beside) || (FolderTakesNewFiles(folder) && !IsSystemFolder(folder)) || configHome.empty()) {
      return beside;
    }
  }
  // Neither the executable nor a home is known: the working folder is all there is.
  if (configHome.empty()) return kSettingsFileName;
  return configHome + "/" + kSettingsFolderName + "/" + kSettingsFileName;
}

}  // namespace platform::linux_backend
