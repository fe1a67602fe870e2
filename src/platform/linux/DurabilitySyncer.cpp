#include "platform/linux/DurabilitySyncer.h"

#include <unistd.h>

#include <thread>

namespace platform::linux_backend {

DurabilitySyncer& DurabilitySyncer::Shared() {
  static DurabilitySyncer* const shared = new DurabilitySyncer;
  return *shared;
}

void DurabilitySyncer::SyncLater(FileDescriptor file, std::string folder) {
  const std::lock_guard lock(mutex_);
  items_.push_back({std::move(file), std::move(folder)});
  if (!started_) {
    started_ = true;
    std::thread([this] { Run(); }).detach();
  }
  queued_.notify_one();
}

void DurabilitySyncer::WaitUntilSynced() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return items_.empty() && !busy_; });
}

void DurabilitySyncer::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return !items_.empty(); });
    Item item = std::move(items_.front());
    items_.pop_front();
    busy_ = true;
    lock.unlock();
    // Best effort, as before: the content is in place already, and a file system
    // without the call leaves only the crash case as it was.
    if (item.file.valid()) {
      ::fsync(item.file.get());
      item.file.Close();
    }
    if (!item.folder.empty()) SyncFolder(item.folder);
    lock.lock();
    busy_ = false;
    done_.notify_all();
  }
}

}  // namespace platform::linux_backend
