#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "platform/linux/Files.h"

namespace platform::linux_backend {

// Waits for written files to reach the disk on a thread of its own, so that a click that
// saves a file never holds the loop's thread while a slow or busy disk takes its time.
// The write and the rename happen where they did, so whether the write was taken is
// known at once; what is queued here is only the wait for durability: fsync of the file,
// then of its folder, in the order queued.
//
// A crash (or a power cut) right after a save may therefore lose that save: the rename
// may not be on disk yet, and the file then comes back as it was before, which is what a
// crash a moment earlier would have left. ext4 and btrfs write a file's data before a
// rename that replaces another file; a file system that does not may show the name with
// an empty file after such a crash. That is the price of never making the heartbeat wait
// for a disk: a hung or busy disk would otherwise hold the loop at every click.
class DurabilitySyncer {
 public:
  // The program's one syncer. It is never destroyed: ending the program waits for no
  // disk (the kernel writes what is left in its own time).
  static DurabilitySyncer& Shared();

  // Syncs the written file (when valid), then the folder (when not empty), and closes
  // the file.
  void SyncLater(FileDescriptor file, std::string folder);

  // Waits until everything queued before the call is on disk: for tests and benches.
  void WaitUntilSynced();

 private:
  struct Item {
    FileDescriptor file;
    std::string folder;
  };

  DurabilitySyncer() = default;
  void Run();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::deque<Item> items_;
  bool started_ = false;
  bool busy_ = false;
};

}  // namespace platform::linux_backend
