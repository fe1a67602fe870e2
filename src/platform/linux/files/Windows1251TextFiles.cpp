#include "platform/linux/files/Windows1251TextFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/linux/files/Files.h"
#include "platform/linux/files/Windows1251.h"

namespace platform::linux_backend {
namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any file a user saves
constexpr mode_t kPermissionBits = 07777;

[[noreturn]] void Refused(const std::string& path, int error, const char* why = nullptr) {
  throw TextFileError(path, why != nullptr ? why : std::strerror(error));
}

// Read, not set and set back: the file worker's thread makes files at the same time,
// and would make them with whatever mask stood for that moment.
mode_t CurrentUmask() {
  constexpr std::size_t kStatusLimit = 64 * 1024;
  constexpr mode_t kUsualUmask = 022;
  constexpr std::string_view kField = "\nUmask:";
  const FileContent status = ReadRegularFile("/proc/self/status", kStatusLimit);
  const std::size_t field = status.bytes.find(kField);
  if (field == std::string::npos) return kUsualUmask;
  return static_cast<mode_t>(std::strtoul(status.bytes.c_str() + field + kField.size(), nullptr, 8));
}

}  // namespace

void Windows1251TextFiles::WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string content;
  for (const auto& line : lines) {
    content += Windows1251FromUtf8(line);
    content += "\r\n";
  }
  // A link is followed to the file it names, which keeps its mode, when the link can
  // be trusted; another user's would lead the save into a file of their choosing, and
  // is refused as the kernel refuses it. Anything but a regular file (a named pipe, a
  // device) is never written to.
  std::string target;
  bool throughLink = false;
  std::string untrusted;
  if (!FollowTrustedLinks(path, target, throughLink, untrusted)) Refused(path, EACCES);
  mode_t mode = kNewFileMode & ~CurrentUmask();
  struct stat status {};
  if (::stat(target.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) Refused(path, EINVAL, "not a regular file");
    mode = status.st_mode & kPermissionBits;
  } else if (errno != ENOENT) {
    Refused(path, errno);
  }
  // The whole list or nothing: a disk that fills up halfway leaves the old file whole.
  if (!WriteThroughTemporary(target, content, mode)) Refused(path, errno);
}

}  // namespace platform::linux_backend
