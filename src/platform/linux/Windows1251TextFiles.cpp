#include "platform/linux/Windows1251TextFiles.h"

#include <sys/stat.h>
#include <limits.h>

#include <cstdlib>

#include <cerrno>
#include <cstring>

#include "platform/linux/Files.h"
#include "platform/linux/Windows1251.h"

namespace platform::linux_backend {
namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any file a user saves
constexpr mode_t kPermissionBits = 07777;

[[noreturn]] void Refused(const std::string& path, int error, const char* why = nullptr) {
  throw TextFileError(path, why != nullptr ? why : std::strerror(error));
}

// The loop's thread is the only one that makes files, so reading the mask by setting
// it back at once races with nobody.
mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

void Windows1251TextFiles::WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string content;
  for (const auto& line : lines) {
    content += Windows1251FromUtf8(line);
    content += "\r\n";
  }
  // A link is followed to the file it names, which keeps its mode; anything but a
  // regular file (a named pipe, a device) is never written to.
  std::string target = path;
  mode_t mode = kNewFileMode & ~CurrentUmask();
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0) Refused(path, errno);
    if (!S_ISREG(status.st_mode)) Refused(path, EINVAL, "not a regular file");
    mode = status.st_mode & kPermissionBits;
  } else if (errno != ENOENT) {
    Refused(path, errno);
  }
  // The whole list or nothing: a disk that fills up halfway leaves the old file whole.
  if (!WriteThroughTemporary(target, content, mode)) Refused(path, errno);
}

}  // namespace platform::linux_backend
