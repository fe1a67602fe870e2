/*
 * Reads whole files within a limit, replaces them in one step and judges who owns the links on the
 * way. A replacement is written to a temporary beside the file and renamed over it; syncing is
 * left to a FileWorker, whose thread calls back into SyncFolder. A process that dies before the
 * rename leaves its temporary behind, and RemoveStaleTemporaries knows it by the same name
 * pattern, so the two must change together. Descriptors sit in FileDescriptor, so early returns
 * close them.
 */
#include "platform/linux/files/Files.h"

#include "platform/linux/files/FileWorker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform::linux_backend {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// The field is emptied before the close, so the destructor never closes the number again, even
// when close reports a failure.
bool FileDescriptor::Close() { return ::close(std::exchange(fd_, -1)) == 0; }

FileContent ReadRegularFile(const std::string& path, std::size_t limit) {
  FileContent result;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check
  // then turns it away.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid() || ::fstat(file.get(), &result.status) != 0) {
    result.outcome = errno == ENOENT ? FileContent::Outcome::kMissing : FileContent::Outcome::kUnreadable;
    result.problem = std::strerror(errno);
    return result;
  }
  if (!S_ISREG(result.status.st_mode)) {
    result.problem = "not a regular file";
    return result;
  }
  const std::string tooLarge = "larger than " + std::to_string(limit) + " bytes";
  if (static_cast<std::uintmax_t>(result.status.st_size) > limit) {
    result.problem = tooLarge;
    return result;
  }
  // The size can change under us: read on past it, up to one byte over the limit.
  std::string& bytes = result.bytes;
  // The spare byte lets an unchanged file reach its end without growing the buffer. With limit 16
  // and size 10 the buffer is 11; if the file grows meanwhile, it becomes min(17, 22) = 17, and 17
  // bytes filled prove the file too large.
  bytes.resize(static_cast<std::size_t>(result.status.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > limit) break;
      bytes.resize(std::min(limit + 1, bytes.size() * 2));
    }
    const ssize_t count = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (count == 0) break;
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      result.problem = std::strerror(errno);
      // A partial read is dropped, so that nobody takes half a file for its content.
      bytes.clear();
      return result;
    }
    filled += static_cast<std::size_t>(count);
  }
  if (filled > limit) {
    result.problem = tooLarge;
    bytes.clear();
    return result;
  }
  result.bytes.resize(filled);
  result.outcome = FileContent::Outcome::kRead;
  return result;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    // A write may take fewer bytes than asked: of 10 with 4 taken, the loop goes on with the other
    // 6.
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".", so the result can always be opened as
// a folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void MakeFolders(const std::string& folder, mode_t mode) {
  // The search starts at 1 to skip the root's slash: "/a/b" makes "/a", then the whole "/a/b" once
  // no slash is left.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    // Each step may exist already; a real failure shows when the file is created.
    ::mkdir(folder.substr(0, slash).c_str(), mode);
    if (slash == std::string::npos) return;
  }
}

// Adding a name to a folder needs both write and search permission; AT_EACCESS asks for the
// effective user, the one that file creation is checked against.
bool FolderTakesNewFiles(const std::string& folder) {
  struct stat status {};
  return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

namespace {

// As the kernel's own limit on links followed in one path.
constexpr int kMaxLinks = 40;
constexpr uid_t kRoot = 0;

bool ReadLink(const std::string& path, std::string& target) {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
  // readlink cuts a long target without an error, so a completely filled buffer counts as a
  // failure, not as a shortened path.
  if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return false;
  target.assign(buffer.data(), static_cast<std::size_t>(length));
  return true;
}

}  // namespace

// Empty means acceptable: the entry is ours, or root's. Root's entry is still refused in a sticky,
// world-writable folder that belongs to someone else, because the sticky bit does not stop the
// folder's owner from moving or deleting entries there.
std::string UntrustedOwnerProblem(const std::string& path, const struct stat& status, std::string_view what) {
  if (status.st_uid == ::geteuid()) return {};
  if (status.st_uid != kRoot) return std::string(what) + " owned by another user";
  struct stat folder {};
  if (::stat(FolderOf(path).c_str(), &folder) != 0) return std::strerror(errno);
  const bool sharedSticky = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  if (sharedSticky && folder.st_uid != kRoot) return std::string(what) + " of root's in a shared folder of another user's";
  return {};
}

// Follows links at the end of the path one hop at a time, so that each link's owner is judged
// before its target is used. On true, target is the first name that is not a link or that lstat
// cannot examine; a missing file is thus left to the caller. On false, problem says why.
bool FollowTrustedLinks(const std::string& path, std::string& target, bool& throughLink, std::string& problem) {
  target = path;
  throughLink = false;
  for (int hops = 0;; ++hops) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    problem = UntrustedOwnerProblem(target, status, "a link");
    if (!problem.empty()) return false;
    std::string next;
    // Forty links are followed; a forty-first gives ELOOP, which also ends a loop of links.
    if (hops == kMaxLinks || !ReadLink(target, next) || next.empty()) {
      problem = std::strerror(hops == kMaxLinks ? ELOOP : errno);
      return false;
    }
    // A relative target counts from the link's own folder, not the working folder: /a/b pointing
    // to c becomes /a/c.
    target = next.front() == '/' ? next : FolderOf(target) + "/" + next;
    throughLink = true;
  }
}

bool WriteThroughTemporary(FileWorker& syncOn, const std::string& path, std::string_view content, mode_t mode,
                           std::optional<FileOwner> owner, Durability durability) {
  // The temporary must share the target's folder: a rename is atomic only within one file system.
  std::string temporary = path + ".XXXXXX";
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file.valid()) return false;
  // The owner is set before the mode, since a change of owner can clear the set-ID bits. Until
  // fchmod the file keeps mkostemp's 0600, so others cannot read it half written.
  const bool written = (!owner || ::fchown(file.get(), owner->user, owner->group) == 0) &&
                       WriteAll(file.get(), content) && ::fchmod(file.get(), mode) == 0;
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) {
    // The descriptor moves to the worker, which syncs and closes it; true therefore means renamed,
    // not yet durable.
    if (durability == Durability::kSynced) syncOn.SyncLater(std::move(file), FolderOf(path));
    return true;
  }
  const int error = errno;
  ::unlink(temporary.c_str());
  // unlink may overwrite errno, and the caller needs the cause of the failed write.
  errno = error;
  return false;
}

void SyncFolder(const std::string& folder) {
  // The new content is in place by now; a folder that cannot be synced (a file system
  // without the call) leaves only the crash case as it was, so it does not fail the write.
  FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Syncing a file does not cover its name; the rename is recorded in the folder.
  if (handle.valid()) ::fsync(handle.get());
}

namespace {

// mkostemp's six characters: letters and digits.
bool IsTemporarySuffix(std::string_view suffix) {
  constexpr std::size_t kLength = 6;
  if (suffix.size() != kLength) return false;
  for (char c : suffix) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

// For "KS.ini" this removes "KS.ini.a1B2c3" but keeps "KS.ini.bak". The temporary of a write still
// under way matches too, so call it only when no write of this path is running.
void RemoveStaleTemporaries(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  const std::string folder = FolderOf(path);
  FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle.valid()) return;
  DIR* entries = ::fdopendir(handle.get());
  if (entries == nullptr) return;
  handle.release();  // closedir closes it
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name(entry->d_name);
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    if (!IsTemporarySuffix(name.substr(prefix.size()))) continue;
    struct stat status {};
    if (::fstatat(::dirfd(entries), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Another user's file of that name is not ours to judge; a link or a folder was
    // never made by a writer of ours.
    if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) stale.emplace_back(name);
  }
  // Names are gathered first and deleted after the scan, so the folder does not change under
  // readdir.
  for (const std::string& name : stale) ::unlinkat(::dirfd(entries), name.c_str(), 0);
  ::closedir(entries);
}

}  // namespace platform::linux_backend
