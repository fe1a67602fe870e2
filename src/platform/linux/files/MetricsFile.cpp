#include "platform/linux/files/MetricsFile.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "base/Log.h"
#include "platform/linux/files/FileWorker.h"
#include "platform/linux/files/Files.h"

namespace platform::linux_backend {
namespace {

// Read by a collector that runs as a user of its own.
constexpr mode_t kMetricsFileMode = 0644;

}  // namespace

struct MetricsFile::State {
  explicit State(std::string path) : path(std::move(path)) {}

  const std::string path;
  std::mutex mutex;
  // The newest text not yet written, while a write of it is queued.
  std::optional<std::string> waiting;
  // The worker's alone: whether the last write failed, so that a failure is logged once.
  bool failing = false;
  bool staleTemporariesRemoved = false;

  void Write() {
    std::optional<std::string> text;
    {
      const std::lock_guard lock(mutex);
      text = std::exchange(waiting, std::nullopt);
    }
    if (!text) return;
    // A program killed in a write leaves its temporary file behind: ours, and only ours,
    // is cleared once, before the first write.
    if (!std::exchange(staleTemporariesRemoved, true)) RemoveStaleTemporaries(path);
    const bool written = WriteThroughTemporary(FileWorker::ForSaves(), path, *text, kMetricsFileMode, std::nullopt, Durability::kUnsynced);
    const int error = errno;
    if (written == !failing) return;
    failing = !written;
    if (failing) {
      base::LogWarning("metrics file " + path + ": cannot be written (" + std::strerror(error) +
                       "); the program runs on and tries again");
    } else {
      base::LogInfo("metrics file " + path + ": written again");
    }
  }
};

MetricsFile::MetricsFile(std::string path) : state_(std::make_shared<State>(std::move(path))) {}

const std::string& MetricsFile::Path() const { return state_->path; }

void MetricsFile::Replace(std::string text) {
  {
    const std::lock_guard lock(state_->mutex);
    const bool queued = state_->waiting.has_value();
    state_->waiting = std::move(text);
    if (queued) return;
  }
  FileWorker::ForSaves().Edit([state = state_] { state->Write(); });
}

}  // namespace platform::linux_backend
