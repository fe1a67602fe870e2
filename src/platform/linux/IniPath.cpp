/*
 * Picks one path for the settings from the executable's place and the configuration home; it
 * probes the disk but creates nothing.
 */
#include "platform/linux/IniPath.h"

#include <sys/stat.h>

#include "platform/linux/Files.h"

namespace platform::linux_backend {
namespace {

constexpr char kSettingsFileName[] = "KS.ini";
constexpr char kSettingsFolderName[] = "kestrune";

bool Exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

std::string SettingsFilePath(const std::string& executablePath, const std::string& configHome) {
  const std::size_t slash = executablePath.rfind('/');
  if (slash != std::string::npos) {
    const std::string folder = executablePath.substr(0, slash + 1);
    const std::string beside = folder + kSettingsFileName;
    // An existing file wins even in a read-only folder. With /usr/bin/ks, no file beside it, no
    // write access and configHome /home/u/.config, the result is /home/u/.config/kestrune/KS.ini.
    if (Exists(beside) || FolderTakesNewFiles(folder) || configHome.empty()) return beside;
  }
  // Neither the executable nor a home is known: the working folder is all there is.
  if (configHome.empty()) return kSettingsFileName;
  return configHome + "/" + kSettingsFolderName + "/" + kSettingsFileName;
}

}  // namespace platform::linux_backend
