#include "platform/linux/instance/RuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Log.h"

namespace platform::linux_backend {
namespace {

constexpr mode_t kPrivateMode = 0700;
constexpr mode_t kPermissionBits = 07777;
constexpr char kFallbackSuffix[] = ".1";

// $XDG_RUNTIME_DIR counts only as the base directory rules have it: an absolute path
// to a folder of the user's that nobody else may write to.
bool IsPrivateRuntimeDirectory(const char* path) {
  if (path == nullptr || path[0] != '/') return false;
  struct stat status {};
  return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string FirstCandidate() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsPrivateRuntimeDirectory(runtime)) return std::string(runtime) + "/kestrune";
  if (runtime != nullptr && runtime[0] != '\0') {
    base::LogWarning(std::string("XDG_RUNTIME_DIR not used, it is no private folder of this user: ") + runtime);
  }
  return "/tmp/kestrune-" + std::to_string(::geteuid());
}

// A link, a file or anything else of the user's own where the folder should be:
// left over, never planted (nobody else can own it), so it may go.
bool RemoveOwnEntry(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  base::LogWarning("runtime folder not used, what is in its place cannot be removed: " + path);
  return false;
}

}  // namespace

std::vector<std::string> PrivateFolderCandidates() {
  const std::string first = FirstCandidate();
  return {first, first + kFallbackSuffix};
}

FileDescriptor OpenPrivateFolder(const std::string& path, bool make) {
  for (bool mayReplace = make;; mayReplace = false) {
    if (make) ::mkdir(path.c_str(), kPrivateMode);  // exists already, or the checks below tell
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      if (errno != ENOENT) base::LogWarning("runtime folder not used: " + path + ": " + std::strerror(errno));
      return FileDescriptor();
    }
    if (status.st_uid != ::geteuid()) {
      base::LogWarning("runtime folder not used, it belongs to another user: " + path);
      return FileDescriptor();
    }
    if (!S_ISDIR(status.st_mode)) {
      if (mayReplace && RemoveOwnEntry(path)) continue;
      if (make) base::LogWarning("runtime folder not used, it is no folder: " + path);
      return FileDescriptor();
    }
    // The checks bind the folder opened, whatever the name points to a moment later.
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid()) {
      base::LogWarning("runtime folder not used: " + path);
      return FileDescriptor();
    }
    if ((status.st_mode & kPermissionBits) != kPrivateMode && ::fchmod(folder.get(), kPrivateMode) != 0) {
      base::LogWarning("runtime folder not used, its mode cannot be made 0700: " + path);
      return FileDescriptor();
    }
    return folder;
  }
}

std::string PrivateRuntimeFolder() {
  for (const std::string& candidate : PrivateFolderCandidates()) {
    if (OpenPrivateFolder(candidate, true).valid()) return candidate;
  }
  return {};
}

}  // namespace platform::linux_backend
