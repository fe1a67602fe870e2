#include "platform/linux/files/IniPath.h"

#include <sys/stat.h>

#include <string_view>

#include "platform/linux/files/Files.h"

namespace platform::linux_backend {
namespace {

constexpr char kSettingsFileName[] = "KS.ini";
constexpr char kSettingsFolderName[] = "kestrune";
constexpr std::string_view kSystemFolders[] = {"/usr", "/bin", "/sbin", "/opt"};

enum class Beside { kAbsent, kTrusted, kUntrusted };

// A settings file that another user made (in a shared folder such as /tmp, beside a
// copy of the program run from there) would choose this user's options: it counts only
// when it, and every link on the way to it, is this user's or root's.
Beside BesideFile(const std::string& path, std::string& problem) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return Beside::kAbsent;
  std::string target;
  bool throughLink = false;
  if (!FollowTrustedLinks(path, target, throughLink, problem)) return Beside::kUntrusted;
  // A link of the user's that leads nowhere is no file: the folder decides, as before.
  if (::stat(target.c_str(), &status) != 0) return Beside::kAbsent;
  problem = UntrustedOwnerProblem(target, status, "a file");
  return problem.empty() ? Beside::kTrusted : Beside::kUntrusted;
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

std::string SettingsFilePath(const std::string& executablePath, const std::string& configHome,
                             std::string* passedOver) {
  const std::size_t slash = executablePath.rfind('/');
  if (slash != std::string::npos) {
    const std::string folder = executablePath.substr(0, slash + 1);
    const std::string beside = folder + kSettingsFileName;
    std::string problem;
    switch (BesideFile(beside, problem)) {
      case Beside::kTrusted:
        return beside;
      case Beside::kUntrusted:
        if (passedOver != nullptr) *passedOver = beside + ": " + problem;
        break;
      case Beside::kAbsent:
        if ((FolderTakesNewFiles(folder) && !IsSystemFolder(folder)) || configHome.empty()) return beside;
        break;
    }
  }
  // Neither the executable nor a home is known: the working folder is all there is.
  if (configHome.empty()) return kSettingsFileName;
  return configHome + "/" + kSettingsFolderName + "/" + kSettingsFileName;
}

}  // namespace platform::linux_backend
