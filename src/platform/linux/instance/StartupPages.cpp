#include "platform/linux/instance/StartupPages.h"

#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace platform::linux_backend {
namespace {

struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool readOnlyFile = false;
  bool copied = true;  // until its Anonymous line says otherwise
};

// "start-end perms offset device inode [path]": the line that opens a mapping's entry.
bool ReadMappingHeader(const std::string& line, Mapping& mapping) {
  std::istringstream fields(line);
  std::string range, perms, offset, device, path;
  unsigned long inode = 0;
  if (!(fields >> range >> perms >> offset >> device >> inode)) return false;
  const std::size_t dash = range.find('-');
  if (dash == std::string::npos || perms.size() != 4) return false;
  fields >> path;
  mapping = Mapping{};
  mapping.start = std::stoull(range.substr(0, dash), nullptr, 16);
  mapping.end = std::stoull(range.substr(dash + 1), nullptr, 16);
  // A private mapping of a file, not writable: its pages can only be the file's own or
  // copies the process made while it was writable (the Anonymous count tells).
  mapping.readOnlyFile = perms[1] == '-' && perms[3] == 'p' && inode != 0 && path.starts_with('/');
  return true;
}

}  // namespace

int ReleaseStartupPages(std::string_view smapsPath) {
  std::ifstream smaps{std::string(smapsPath)};
  if (!smaps) return -1;
  std::vector<Mapping> releasable;
  Mapping current;
  bool inMapping = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.starts_with("Anonymous:")) {
      current.copied = std::stoul(line.substr(10)) != 0;
      if (inMapping && current.readOnlyFile && !current.copied) releasable.push_back(current);
      continue;
    }
    // Field lines are "Name: value"; a header's first field is an address range.
    if (line.find(':') < line.find(' ')) continue;
    inMapping = ReadMappingHeader(line, current);
  }
  int released = 0;
  for (const Mapping& mapping : releasable) {
    if (madvise(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start, MADV_DONTNEED) == 0) ++released;
  }
  return released;
}

}  // namespace platform::linux_backend
