#include "platform/linux/files/FileWorker.h"

#include <pthread.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <thread>

namespace platform::linux_backend {
namespace {

FileWorker* shared = nullptr;
FileWorker* saves = nullptr;

}  // namespace

void FileWorker::MakeWorkers() {
  shared = new FileWorker;
  saves = new FileWorker;
}

FileWorker& FileWorker::Shared() {
  static const bool made = [] {
    MakeWorkers();
    // The child of a fork has no worker thread, and perhaps a lock that the parent's
    // held: it starts afresh, without the parent's queues, which are the parent's to do.
    pthread_atfork(nullptr, nullptr, [] { MakeWorkers(); });
    return true;
  }();
  static_cast<void>(made);
  return *shared;
}

FileWorker& FileWorker::ForSaves() {
  Shared();
  return *saves;
}

void FileWorker::Start() {
  if (started_) return;
  started_ = true;
  std::thread([this] { Run(); }).detach();
}

void FileWorker::Edit(std::function<void()> edit) {
  const std::lock_guard lock(mutex_);
  edits_.push_back(std::move(edit));
  ++editsQueued_;
  Start();
  queued_.notify_one();
}

FileWorker::Outcome FileWorker::EditWithin(std::function<std::optional<std::string>()> edit,
                                           std::chrono::milliseconds wait,
                                           LateOutcome late) {
  // Shared by the caller and the edit, under mutex_: the caller may be gone when the
  // edit ends.
  struct State {
    bool done = false;
    bool abandoned = false;
    std::optional<std::string> refusal;
  };
  const auto state = std::make_shared<State>();
  Edit([this, state, edit = std::move(edit), late = std::move(late)] {
    std::optional<std::string> refusal;
    try {
      refusal = edit();
    } catch (const std::exception& error) {
      refusal = error.what();
    }
    std::unique_lock lock(mutex_);
    state->done = true;
    if (!state->abandoned) {
      state->refusal = std::move(refusal);
      return;
    }
    lock.unlock();
    late(refusal);
  });
  std::unique_lock lock(mutex_);
  Outcome outcome;
  outcome.inTime = done_.wait_for(lock, wait, [&state] { return state->done; });
  if (outcome.inTime) {
    outcome.refusal = std::move(state->refusal);
  } else {
    state->abandoned = true;
  }
  return outcome;
}

void FileWorker::SyncLater(FileDescriptor file, std::string folder) {
  const std::lock_guard lock(mutex_);
  syncs_.push_back({std::move(file), std::move(folder)});
  Start();
  queued_.notify_one();
}

bool FileWorker::WaitForEdits(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  const unsigned long long last = editsQueued_;
  return done_.wait_for(lock, bound, [this, last] { return editsDone_ >= last; });
}

void FileWorker::WaitUntilSynced() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return edits_.empty() && syncs_.empty() && !busy_; });
}

void FileWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return !edits_.empty() || !syncs_.empty(); });
    busy_ = true;
    if (!edits_.empty()) {
      std::function<void()> edit = std::move(edits_.front());
      edits_.pop_front();
      lock.unlock();
      // What an edit throws is its own failure; the edits after it still run.
      try {
        edit();
      } catch (...) {
      }
      lock.lock();
      ++editsDone_;
    } else {
      Sync sync = std::move(syncs_.front());
      syncs_.pop_front();
      lock.unlock();
      // Best effort, as before: the content is in place already, and a file system
      // without the call leaves only the crash case as it was.
      if (sync.file.valid()) {
        ::fsync(sync.file.get());
        sync.file.Close();
      }
      if (!sync.folder.empty()) SyncFolder(sync.folder);
      lock.lock();
    }
    busy_ = false;
    done_.notify_all();
  }
}

}  // namespace platform::linux_backend
