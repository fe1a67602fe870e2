#include "base/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace base {
namespace {

// JOURNAL_STREAM is "device:inode" of the journal's stream. It is inherited by children
// whose standard error went elsewhere, so it counts only while it still names fd 2.
bool StandardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) != 0) return false;
  return status.st_dev == device && status.st_ino == inode;
}

}  // namespace

void Log(LogPriority priority, std::string_view line) {
  static const bool journal = StandardErrorIsJournal();
  std::string text;
  text.reserve(line.size() + 4);
  if (journal) text += "<" + std::to_string(static_cast<int>(priority)) + ">";
  text += line;
  text += '\n';
  // One write per line, so that lines of two threads never interleave. A full or
  // closed standard error loses the line; the program goes on.
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    written += static_cast<std::size_t>(count);
  }
}

}  // namespace base
