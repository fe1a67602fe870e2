#pragma once

// Small file helpers over the system calls, shared by the Linux backends that keep
// files of their own.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::linux_backend {

// Owns one open file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the descriptor stays open for as long as the process lives.
  int release() { return std::exchange(fd_, -1); }
  // Closes now, reporting what close() said: a write error can surface here.
  bool Close();

 private:
  int fd_;
};

// A file read whole, or why it was not.
struct FileContent {
  enum class Outcome { kRead, kMissing, kUnreadable };
  Outcome outcome = Outcome::kUnreadable;
  std::string bytes;
  struct stat status {};  // of the file read (a link followed), when it was read
  std::string problem;    // why it was not read, for the log
};

// Reads a regular file of at most limit bytes, following links. Anything else counts as
// unreadable and is not read at all: a FIFO (opened without blocking, so a FIFO with no
// writer never stalls the caller), a device (a link to /dev/zero never ends), a folder,
// a file over the limit.
FileContent ReadRegularFile(const std::string& path, std::size_t limit);

bool WriteAll(int fd, std::string_view bytes);

// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path);

// Creates the folder and every missing folder above it with the given mode.
void MakeFolders(const std::string& folder, mode_t mode);

// True for an existing folder in which this process may create files.
bool FolderTakesNewFiles(const std::string& folder);

struct FileOwner {
  uid_t user;
  gid_t group;
};

// Why a file or a link (what says which, for the message) with this status is not to
// be trusted, or empty when it may be, as the kernel's protected_symlinks trusts a
// link: it is this user's own, or root's outside a sticky folder open to all that root
// does not own.
std::string UntrustedOwnerProblem(const std::string& path, const struct stat& status, std::string_view what);

// Where a write to path lands: path itself, or the file at the end of its links. A link
// is followed only when it can be trusted (UntrustedOwnerProblem). Another user's link could lead the write into any file of this user's
// (one planted in /tmp under the name the user saves to), so it is never followed. The
// end may be missing; throughLink tells whether a link was followed. False, with the
// problem for the log, when a link is not to be followed or cannot be read.
bool FollowTrustedLinks(const std::string& path, std::string& target, bool& throughLink, std::string& problem);

class FileWorker;

// Whether a written file is worth a wait for the disk: a file the program makes afresh
// at every start (its metrics) is not, and a sync of it every second would wear out
// the flash drive many rigs boot from.
enum class Durability { kSynced, kUnsynced };

// Writes a whole new file through a temporary file beside it, so that the path shows
// either the old file or the whole new one, never a part. Unless unsynced, the file and
// then its folder are synced afterwards on syncOn's thread (the worker that the write
// runs on). The new file gets the mode and, when given, the owner. False with errno set
// when any step fails.
bool WriteThroughTemporary(FileWorker& syncOn, const std::string& path, std::string_view content, mode_t mode,
                           std::optional<FileOwner> owner = std::nullopt,
                           Durability durability = Durability::kSynced);

// Flushes the folder's entries (a new or renamed name) to disk. Best effort.
void SyncFolder(const std::string& folder);

// Removes what a writer killed halfway left of WriteThroughTemporary: the files named
// path plus "." and six letters or digits beside path, and only the regular files of
// this user. Call it only while no write to path runs.
void RemoveStaleTemporaries(const std::string& path);

}  // namespace platform::linux_backend
