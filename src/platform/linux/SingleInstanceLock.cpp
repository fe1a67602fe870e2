#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/SingleInstance.h"

namespace platform {
namespace {

constexpr char kLockName[] = "Kestrune";

// The logon session's runtime folder when there is one; otherwise a per-user name
// in /tmp, so that two users never share (or block) one lock.
std::string LockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/" + kLockName + ".lock";
  return "/tmp/" + std::string(kLockName) + "-" + std::to_string(getuid()) + ".lock";
}

}  // namespace

bool InstanceRunning() {
  // O_NOFOLLOW: in /tmp another user could plant a link to a file of ours.
  const int fd = open(LockPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // A lock that cannot be made at all leaves this instance running, as the first.
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return false;  // held until the process ends
  const bool heldElsewhere = errno == EWOULDBLOCK;
  close(fd);
  return heldElsewhere;
}

}  // namespace platform
