#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstddef>

// For as long as this lives, no file of this process may grow past the limit: a write
// beyond it fails halfway, for root as for anyone (SIGXFSZ is ignored, so the write
// returns EFBIG instead of ending the test).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes) : previousHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
    if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    if (active_) setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool Active() const { return active_; }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int);
  bool active_ = false;
};
