#pragma once

#include <future>

#include "platform/linux/files/FileWorker.h"

// Holds one of the program's file workers (the settings' unless told) from
// construction until Release() (or the end of the scope): whatever is queued on it
// meanwhile comes late to its caller, as behind a disk that takes its time.
class HeldFileWorker {
 public:
  explicit HeldFileWorker(platform::linux_backend::FileWorker& worker = platform::linux_backend::FileWorker::Shared()) {
    worker.Edit([released = released_.get_future().share()] { released.wait(); });
  }
  ~HeldFileWorker() { Release(); }
  HeldFileWorker(const HeldFileWorker&) = delete;
  HeldFileWorker& operator=(const HeldFileWorker&) = delete;

  void Release() {
    if (!letGo_) released_.set_value();
    letGo_ = true;
  }

 private:
  std::promise<void> released_;
  bool letGo_ = false;
};
