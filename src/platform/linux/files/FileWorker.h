#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/files/Files.h"

namespace platform::linux_backend {

// Does the program's file work on a thread of its own, so that a click that saves a
// file never holds the loop's thread while a slow or busy disk takes its time: under a
// busy disk, ext4 makes a rename over an old file wait until the new file's data is
// out, and even a read or a new file can wait.
//
// Edits (a whole write of a file: read, change, temporary, rename) run one at a time in
// the order queued, so that two writes of one file never interleave and each sees what
// the one before left. The wait for durability (fsync of a written file, then of its
// folder) comes after every edit queued so far, so that a sync never delays the next
// edit's outcome.
//
// A crash (or a power cut) right after a save may therefore lose that save: the rename
// may not be on disk yet, and the file then comes back as it was before, which is what a
// crash a moment earlier would have left. ext4 and btrfs write a file's data before a
// rename that replaces another file; a file system that does not may show the name with
// an empty file after such a crash. That is the price of never making the heartbeat wait
// for a disk: a hung or busy disk would otherwise hold the loop at every click.
class FileWorker {
 public:
  // The worker of the program's own files (the settings, the autostart entry). It is
  // never destroyed nor joined: a call in the kernel when the program ends finishes in
  // the kernel's time, and the edits still queued then are written only as far as the
  // program's end waits for them (WaitForEdits).
  static FileWorker& Shared();
  // The worker of the files written wherever the user chooses (the saved records, the
  // metrics file), as Shared is of ours: a mount there that stops answering (a dead NFS
  // or sshfs server) holds the writes behind it, never the settings.
  static FileWorker& ForSaves();

  // Runs the edit after every edit queued before it.
  void Edit(std::function<void()> edit);

  // What became of an edit its caller waited for: whether it was done in time, and
  // then why it was refused, if it was.
  struct Outcome {
    bool inTime = false;
    std::optional<std::string> refusal;
  };

  // Queues the edit, which gives why it was refused (nothing when it was done; what it
  // throws counts as its refusal), and waits at most wait for it. When it is not done by
  // then, the caller goes on, and the edit's outcome is handed to late on the worker's
  // thread when it comes.
  using LateOutcome = std::function<void(const std::optional<std::string>& refusal)>;
  Outcome EditWithin(std::function<std::optional<std::string>()> edit, std::chrono::milliseconds wait,
                     LateOutcome late);

  // Asks on the worker, after every edit queued before, and waits at most wait for the
  // answer: nothing when it did not come by then (ask still runs, and its answer is
  // dropped). What ask throws counts as no answer.
  template <typename Answer>
  std::optional<Answer> AskWithin(std::function<Answer()> ask, std::chrono::milliseconds wait) {
    // Written on the worker before the edit is marked done, read here only after: the
    // worker's lock orders the two.
    const auto answer = std::make_shared<std::optional<Answer>>();
    const Outcome outcome = EditWithin(
        [answer, ask = std::move(ask)]() -> std::optional<std::string> {
          *answer = ask();
          return std::nullopt;
        },
        wait, [](const std::optional<std::string>&) {});
    if (!outcome.inTime) return std::nullopt;
    return *answer;
  }

  // Syncs the written file (when valid), then the folder (when not empty), and closes
  // the file.
  void SyncLater(FileDescriptor file, std::string folder);

  // Waits until every edit queued before the call has run, for at most the bound.
  // False when the bound came first.
  bool WaitForEdits(std::chrono::milliseconds bound);

  // Waits until everything queued before the call is done and on disk: for tests and
  // benches.
  void WaitUntilSynced();

 private:
  struct Sync {
    FileDescriptor file;
    std::string folder;
  };

  FileWorker() = default;
  static void MakeWorkers();
  void Start();
  void Run();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::deque<std::function<void()>> edits_;
  std::deque<Sync> syncs_;
  // Edits are numbered as queued; they run in that order.
  unsigned long long editsQueued_ = 0;
  unsigned long long editsDone_ = 0;
  bool started_ = false;
  bool busy_ = false;
};

}  // namespace platform::linux_backend
