#include "platform/linux/instance/ExecutablePath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace platform::linux_backend {
namespace {

constexpr char kSelfLink[] = "/proc/self/exe";
constexpr std::string_view kDeletedMark = " (deleted)";
constexpr std::size_t kFirstBufferSize = 256;

}  // namespace

std::string ProcSelfExecutable::Path() const {
  for (std::vector<char> buffer(kFirstBufferSize);; buffer.resize(buffer.size() * 2)) {
    const ssize_t length = ::readlink(kSelfLink, buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) == buffer.size()) continue;  // may have been cut
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    // An executable replaced while it runs (a package upgrade) reads "<path> (deleted)";
    // the program at <path> is the one to start and the folder is the same.
    struct stat status {};
    if (path.ends_with(kDeletedMark) && ::lstat(path.c_str(), &status) != 0) {
      path.resize(path.size() - kDeletedMark.size());
    }
    return path;
  }
}

}  // namespace platform::linux_backend
