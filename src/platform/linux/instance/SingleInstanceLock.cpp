#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/Log.h"
#include "platform/SingleInstance.h"
#include "platform/linux/files/Files.h"
#include "platform/linux/instance/RuntimeFolder.h"

namespace platform {
namespace {

using linux_backend::FileDescriptor;

constexpr mode_t kLockMode = 0600;

enum class Outcome { kHeld, kBusy, kUnusable };

// The lock file's names in a private folder: the usual one, and the one taken when a
// file that is not the user's (root's, left by a start under sudo) sits at the first.
std::vector<std::string> LockNames() { return {"Kestrune.lock", "Kestrune-" + std::to_string(::geteuid()) + ".lock"}; }

enum class Removal { kRemoved, kBusy, kFailed };

// Removes what the user left at name that is no regular file (an instance only ever
// locks regular files). Starts at the same moment must not both judge and remove it:
// one could remove the file the other has just made and locked. So the removal holds
// the folder's lock, for a few system calls, and looks once more under it. That lock is
// never waited for: another start holds it for a moment, or another user who opened
// the folder while it was open to all holds it for good; either way it is busy.
Removal RemoveLeftover(int folder, const std::string& path, const std::string& name) {
  while (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    base::LogWarning("lock file not used, what is in its place cannot be replaced now: " + path + ": " +
                     std::strerror(errno));
    return errno == EWOULDBLOCK ? Removal::kBusy : Removal::kFailed;
  }
  struct stat status {};
  Removal removal = Removal::kRemoved;  // also when another start replaced it first
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) removal = Removal::kFailed;
  } else if (status.st_uid == ::geteuid() && !S_ISREG(status.st_mode) &&
             ::unlinkat(folder, name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    removal = Removal::kFailed;
  }
  ::flock(folder, LOCK_UN);
  return removal;
}

// Opens name in the folder as a lock file of the user's own: a regular file, never
// through a link. What the user owns but is no regular file (a link, a folder, a FIFO)
// is a leftover, since an instance only ever locks regular files: it is replaced when
// replace is set. A regular file is never replaced, as an instance may hold it. Another
// user's file is not used. When create is not set, a missing file is left missing.
// replacementBusy tells that the name was passed over as its leftover could not be
// replaced at that moment.
FileDescriptor OpenLockFile(int folder, const std::string& path, const std::string& name, bool create, bool replace,
                            bool& replacementBusy) {
  replacementBusy = false;
  for (bool mayReplace = replace;; mayReplace = false) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      if (status.st_uid != ::geteuid()) {
        base::LogWarning("lock file not used, it belongs to another user: " + path);
        return FileDescriptor();
      }
      if (!S_ISREG(status.st_mode)) {
        if (!mayReplace) {
          base::LogWarning("lock file not used, it is no regular file: " + path);
          return FileDescriptor();
        }
        const Removal removal = RemoveLeftover(folder, path, name);
        replacementBusy = removal == Removal::kBusy;
        if (removal != Removal::kRemoved) return FileDescriptor();
        continue;
      }
      // A lock needs no more than reading; a file of ours made unreadable gets its mode
      // back rather than a successor, which another instance would not see. Should that
      // fail, opening it below says why.
      if ((status.st_mode & S_IRUSR) == 0) {
        [[maybe_unused]] const int restored = ::fchmodat(folder, name.c_str(), kLockMode, 0);
      }
    } else if (errno != ENOENT || !create) {
      if (errno != ENOENT) base::LogWarning("lock file not used: " + path + ": " + std::strerror(errno));
      return FileDescriptor();
    }
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
    FileDescriptor lock(::openat(folder, name.c_str(), flags, kLockMode));
    if (!lock.valid() || ::fstat(lock.get(), &status) != 0) {
      base::LogWarning("lock file not used: " + path + ": " + std::strerror(errno));
      return FileDescriptor();
    }
    if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) return lock;
    if (!mayReplace) {
      base::LogWarning("lock file not used, it is no regular file of this user: " + path);
      return FileDescriptor();
    }
  }
}

bool IsRegularFile(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

// The locks this start has taken so far, and where.
class Locks {
 public:
  // Takes the lock in every usable name of the folder (made when make is set); a
  // missing name is made only while this folder holds no lock of ours yet.
  Outcome TakeIn(const std::string& folderPath, bool make) {
    const FileDescriptor folder = linux_backend::OpenPrivateFolder(folderPath, make);
    if (!folder.valid()) return Outcome::kUnusable;
    Outcome outcome = Outcome::kUnusable;
    std::vector<std::string> passedOver;
    for (const std::string& name : LockNames()) {
      const std::string path = folderPath + "/" + name;
      bool replacementBusy = false;
      FileDescriptor lock = OpenLockFile(folder.get(), path, name, outcome != Outcome::kHeld, true, replacementBusy);
      if (replacementBusy) passedOver.push_back(name);
      if (HeldByAnother(std::move(lock), path, outcome)) return Outcome::kBusy;
    }
    // A start that was replacing a leftover at that moment locks the file it made there
    // and then looks at the names after it, which this start has locked by now; or it
    // has locked it already: look once more, so that of two such starts one always sees
    // the other.
    for (const std::string& name : passedOver) {
      if (!IsRegularFile(folder.get(), name)) continue;
      const std::string path = folderPath + "/" + name;
      bool replacementBusy = false;
      FileDescriptor lock = OpenLockFile(folder.get(), path, name, false, false, replacementBusy);
      if (HeldByAnother(std::move(lock), path, outcome)) return Outcome::kBusy;
    }
    return outcome;
  }

  // Locks the file, when it could be opened. True when another instance holds it;
  // once this start holds it, outcome is kHeld.
  bool HeldByAnother(FileDescriptor lock, const std::string& path, Outcome& outcome) {
    if (!lock.valid()) return false;
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) {
        base::LogWarning("lock file not used: " + path + ": " + std::strerror(errno));
        return false;
      }
      base::LogInfo("another instance holds the lock: " + path);
      return true;
    }
    held_.push_back(std::move(lock));
    if (places_.empty()) folder_ = path.substr(0, path.rfind('/'));
    places_ += (places_.empty() ? "" : ", ") + path;
    outcome = Outcome::kHeld;
    return false;
  }

  bool Empty() const { return held_.empty(); }
  const std::string& Places() const { return places_; }
  const std::string& Folder() const { return folder_; }

  // Until the process ends: its end, however it comes, lets the next start run.
  void KeepForLife() {
    for (FileDescriptor& lock : held_) lock.release();
    held_.clear();
  }

 private:
  std::vector<FileDescriptor> held_;
  std::string places_;
  std::string folder_;
};

std::string& HeldFolder() {
  static std::string folder;
  return folder;
}

}  // namespace

bool InstanceRunning() {
  const std::vector<std::string> folders = linux_backend::PrivateFolderCandidates();
  const std::string& usual = folders.at(0);
  const std::string& second = folders.at(1);
  Locks locks;
  // The second folder is made only when the usual one cannot be had (another user
  // holds its name in /tmp), and is looked at always: a start that met the usual
  // folder taken went there.
  const Outcome inUsual = locks.TakeIn(usual, true);
  if (inUsual == Outcome::kBusy) return true;
  const Outcome inSecond = locks.TakeIn(second, inUsual != Outcome::kHeld);
  if (inSecond == Outcome::kBusy) return true;
  // The other user may have given the usual folder up since, and a start after that
  // takes it: look at it once more, so that of two starts one always sees the other.
  if (inUsual != Outcome::kHeld && inSecond == Outcome::kHeld && locks.TakeIn(usual, false) == Outcome::kBusy) {
    return true;
  }
  if (locks.Empty()) {
    // As a lock that cannot be made on the system the program comes from: run.
    base::LogWarning("no single-instance lock can be taken; running without one");
    return false;
  }
  base::LogInfo("single-instance lock: " + locks.Places());
  HeldFolder() = locks.Folder();
  locks.KeepForLife();
  return false;
}

std::string InstanceFolder() { return HeldFolder(); }

}  // namespace platform
