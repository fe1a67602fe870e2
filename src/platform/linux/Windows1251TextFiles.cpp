#include "platform/linux/Windows1251TextFiles.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/Files.h"
#include "platform/linux/Windows1251.h"

namespace platform::linux_backend {
namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any file a user saves

[[noreturn]] void Refused(const std::string& path, int error) { throw TextFileError(path, std::strerror(error)); }

}  // namespace

void Windows1251TextFiles::WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string content;
  for (const auto& line : lines) {
    content += Windows1251FromUtf8(line);
    content += "\r\n";
  }
  // Non-blocking for the open alone: a named pipe without a reader must not hold up
  // the event loop; it is refused instead.
  FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, kNewFileMode));
  if (file.get() < 0) Refused(path, errno);
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) Refused(path, errno);
  if (!WriteAll(file.get(), content)) Refused(path, errno);
  if (!file.Close()) Refused(path, errno);
}

}  // namespace platform::linux_backend
