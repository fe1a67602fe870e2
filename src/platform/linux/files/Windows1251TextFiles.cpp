#include "platform/linux/files/Windows1251TextFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/linux/files/FileWorker.h"
#include "platform/linux/files/Files.h"
#include "platform/linux/files/Windows1251.h"

namespace platform::linux_backend {
namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any file a user saves
constexpr mode_t kPermissionBits = 07777;

// Why the save was refused, which the worker takes as the edit's refusal.
[[noreturn]] void Refused(int error, const char* why = nullptr) {
  throw std::runtime_error(why != nullptr ? why : std::strerror(error));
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

// The file's work, on the saves' worker.
void Save(const std::string& path, const std::string& content, mode_t umask) {
  // A link is followed to the file it names, which keeps its mode, when the link can be
  // trusted; another user's would lead the save into a file of their choosing, and is
  // refused as the kernel refuses it. Anything but a regular file (a named pipe, a
  // device) is never written to.
  std::string target;
  bool throughLink = false;
  std::string untrusted;
  if (!FollowTrustedLinks(path, target, throughLink, untrusted)) Refused(EACCES);
  mode_t mode = kNewFileMode & ~umask;
  struct stat status {};
  if (::stat(target.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) Refused(EINVAL, "not a regular file");
    mode = status.st_mode & kPermissionBits;
  } else if (errno != ENOENT) {
    Refused(errno);
  }
  // The whole list or nothing: a disk that fills up halfway leaves the old file whole.
  if (!WriteThroughTemporary(FileWorker::ForSaves(), target, content, mode)) Refused(errno);
}

}  // namespace

// Hands a late outcome to the loop's thread, for as long as the files object is there.
class Windows1251TextFiles::LateOutcomes {
 public:
  explicit LateOutcomes(platform::EventLoop& loop) : loop_(&loop) {}

  // From the worker's thread.
  void Hand(Finished finished, std::optional<std::string> error) {
    const std::lock_guard lock(mutex_);
    if (loop_ != nullptr) loop_->Post([finished = std::move(finished), error = std::move(error)] { finished(error); });
  }
  void Detach() {
    const std::lock_guard lock(mutex_);
    loop_ = nullptr;
  }

 private:
  std::mutex mutex_;
  platform::EventLoop* loop_;
};

Windows1251TextFiles::Windows1251TextFiles(platform::EventLoop& loop, std::chrono::milliseconds outcomeWait)
    : lateOutcomes_(std::make_shared<LateOutcomes>(loop)), outcomeWait_(outcomeWait) {}

Windows1251TextFiles::~Windows1251TextFiles() { lateOutcomes_->Detach(); }

SaveProgress Windows1251TextFiles::WriteLines(const std::string& path, const std::vector<std::string>& lines,
                                              Finished finished) {
  std::string content;
  for (const auto& line : lines) {
    content += Windows1251FromUtf8(line);
    content += "\r\n";
  }
  const FileWorker::Outcome outcome = FileWorker::ForSaves().EditWithin(
      [path, content = std::move(content), umask = CurrentUmask()]() -> std::optional<std::string> {
        Save(path, content, umask);
        return std::nullopt;
      },
      outcomeWait_,
      [path, lateOutcomes = lateOutcomes_, finished = std::move(finished)](const std::optional<std::string>& refusal) {
        std::optional<std::string> error;
        if (refusal) error = TextFileError(path, *refusal).what();
        lateOutcomes->Hand(finished, std::move(error));
      });
  if (!outcome.inTime) return SaveProgress::kUnderWay;
  if (outcome.refusal) throw TextFileError(path, *outcome.refusal);
  return SaveProgress::kSaved;
}

}  // namespace platform::linux_backend
