#pragma once

#include <chrono>

#include "platform/RebootRecords.h"

namespace platform::linux_backend {

// How long the loop's thread waits for a read or a write of the records: far beyond
// what a calm disk takes; a hung one costs the heartbeat no more than this.
inline constexpr std::chrono::milliseconds kRebootRecordsWait{1000};

// The records as a text file, one time a line in decimal after a comment line that
// says what they are. Read and written on the file worker, never on the caller's
// thread: a write replaces the file through a temporary one, so that a crash or a
// reboot halfway leaves the old records whole. Only a regular file of this user's (or
// root's) is read: another user's file in a shared folder must not decide our reboots.
class RebootRecordsFile : public platform::RebootRecords {
 public:
  explicit RebootRecordsFile(std::chrono::milliseconds wait = kRebootRecordsWait) : wait_(wait) {}

  Seconds Now() const override;
  std::optional<std::vector<Seconds>> Read(const std::string& path) override;
  bool Write(const std::string& path, const std::vector<Seconds>& times) override;

 private:
  std::chrono::milliseconds wait_;
};

}  // namespace platform::linux_backend
