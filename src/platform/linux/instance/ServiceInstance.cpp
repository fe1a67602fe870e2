/*
 * Looks the service's account up once to pair its folder with a uid; the other functions work from
 * that pair. Root gets the service's folder as one more place to try, others only a yes or no.
 */
#include "platform/linux/instance/ServiceInstance.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace platform::linux_backend {
namespace {

constexpr uid_t kRoot = 0;
constexpr std::size_t kPasswdBuffer = 16384;

}  // namespace

const char* SystemServiceUser() { return KESTRUNE_SERVICE_USER; }

std::optional<InstancePlace> SystemServicePlace() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kPasswdBuffer);
  // An unknown user gives 0 with found left null, so both are tested; a failed lookup also counts
  // as no service.
  if (::getpwnam_r(KESTRUNE_SERVICE_USER, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return InstancePlace{KESTRUNE_SERVICE_PRIVATE_FOLDER, found->pw_uid};
}

std::string ServiceFrontSocketPath(const InstancePlace& service) {
  // For /run/a/b this gives /run/a/Kestrune-front.sock; a trailing slash would keep b in the path.
  return (std::filesystem::path(service.folder).parent_path() / kFrontSocketName).string();
}

std::vector<InstancePlace> CommandPlaces(const std::vector<std::string>& ownFolders, uid_t caller,
                                         const std::optional<InstancePlace>& service) {
  std::vector<InstancePlace> places;
  for (const std::string& folder : ownFolders) places.push_back({folder, caller});
  if (caller == kRoot && service) places.push_back(*service);
  return places;
}

bool ServiceOutOfReach(const InstancePlace& service, uid_t caller) {
  if (caller == kRoot) return false;
  const std::string runtimeDirectory = std::filesystem::path(service.folder).parent_path().string();
  struct stat status {};
  // lstat does not follow a link, so one in the directory's place gives false, as does a missing
  // directory.
  return ::lstat(runtimeDirectory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == service.owner;
}

}  // namespace platform::linux_backend
