#include "base/Log.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace base {
namespace {

// Hundreds of lines: far more than the program says in any burst of events, and
// little memory when standard error takes nothing for a whole day.
constexpr std::size_t kQueueLimitBytes = 64 * 1024;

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

std::string Formatted(LogPriority priority, std::string_view line) {
  static const bool journal = StandardErrorIsJournal();
  std::string text;
  text.reserve(line.size() + 4);
  if (journal) text += "<" + std::to_string(static_cast<int>(priority)) + ">";
  text += line;
  text += '\n';
  return text;
}

std::string LossLine(std::uint64_t lost) {
  return Formatted(LogPriority::Warning,
                   "log: " + std::to_string(lost) + (lost == 1 ? " line" : " lines") + " lost, standard error took none");
}

// One write per line, so that the lines of two processes on one stream never
// interleave. Waits for as long as standard error makes it: this runs on the log's own
// thread. False when standard error refuses the line (closed, an error).
bool WriteLine(const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Standard error handed over without blocking: wait here as a blocking one would.
      pollfd ready{.fd = STDERR_FILENO, .events = POLLOUT, .revents = 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
    } else {
      return false;
    }
  }
  return true;
}

struct QueuedLine {
  std::string text;
  std::uint64_t lostBefore;  // lines dropped, the queue being full, just before this one
};

class LogQueue {
 public:
  LogQueue() : owner_(getpid()) { StartWriter(); }

  pid_t Owner() const { return owner_; }

  void Push(std::string text) {
    const std::lock_guard lock(mutex_);
    // A thread that could not be made (the process at its limit) is tried again with
    // each line; until then the lines wait in the queue as on a stuck standard error.
    if (!writerStarted_) StartWriter();
    if (queuedBytes_ + text.size() > kQueueLimitBytes) {
      ++droppedAtEnd_;
      return;
    }
    queuedBytes_ += text.size();
    queue_.push_back({std::move(text), std::exchange(droppedAtEnd_, 0)});
    wake_.notify_one();
  }

  void Flush(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    drained_.wait_for(lock, bound, [this] { return Drained(); });
  }

 private:
  // Every signal blocked on the writing thread: the loop takes the ones it waits for,
  // and one delivered there would end the process by its default action. The thread
  // may be made before the fronts block them, so its mask is set here.
  void StartWriter() {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      std::thread([this] { WriteOut(); }).detach();
      writerStarted_ = true;
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  bool Drained() const { return queue_.empty() && droppedAtEnd_ == 0 && !writing_; }

  // The lines in order; before the first line that follows a loss, the count of the
  // lines lost, once standard error takes it.
  [[noreturn]] void WriteOut() {
    for (;;) {
      QueuedLine next;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty() || droppedAtEnd_ > 0; });
        if (queue_.empty()) {
          next.lostBefore = std::exchange(droppedAtEnd_, 0);
        } else {
          next = std::move(queue_.front());
          queue_.pop_front();
          queuedBytes_ -= next.text.size();
        }
        writing_ = true;
      }
      unreported_ += next.lostBefore;
      if (unreported_ > 0 && WriteLine(LossLine(unreported_))) unreported_ = 0;
      if (!next.text.empty() && !WriteLine(next.text)) ++unreported_;
      const std::lock_guard lock(mutex_);
      writing_ = false;
      if (queue_.empty() && droppedAtEnd_ == 0) drained_.notify_all();
    }
  }

  const pid_t owner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<QueuedLine> queue_;
  std::size_t queuedBytes_ = 0;
  std::uint64_t droppedAtEnd_ = 0;
  bool writing_ = false;
  bool writerStarted_ = false;
  // Lines lost that the log has not told of yet; the writing thread's alone.
  std::uint64_t unreported_ = 0;
};

void FlushAtExit() { FlushLog(); }

std::mutex queueMutex;
LogQueue* queue = nullptr;

// The queue of this process. Never destroyed: its thread may be stuck in a write when
// the process ends. A child made by fork has no such thread, and makes its own.
LogQueue& Queue() {
  const std::lock_guard lock(queueMutex);
  if (queue == nullptr || queue->Owner() != getpid()) {
    if (queue == nullptr) std::atexit(FlushAtExit);
    queue = new LogQueue;
  }
  return *queue;
}

// How many ThreadLogSilenced this thread holds.
thread_local int silencedOnThisThread = 0;

}  // namespace

void Log(LogPriority priority, std::string_view line) {
  if (silencedOnThisThread > 0) return;
  Queue().Push(Formatted(priority, line));
}

void FlushLog(std::chrono::milliseconds bound) { Queue().Flush(bound); }

ThreadLogSilenced::ThreadLogSilenced() { ++silencedOnThisThread; }
ThreadLogSilenced::~ThreadLogSilenced() { --silencedOnThisThread; }

}  // namespace base
