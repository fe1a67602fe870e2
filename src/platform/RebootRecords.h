#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The reboots the program itself asked for, kept in a small file of its own, so that
// they are still counted after the machine has restarted. Times are wall-clock seconds
// since the epoch: the one clock that goes on across a restart.
class RebootRecords {
 public:
  using Seconds = std::int64_t;

  virtual ~RebootRecords() = default;

  // Now, on the clock the records are kept by.
  virtual Seconds Now() const = 0;
  // The times in the file at path, as written; none when there is no such file.
  // nullopt (and logged) when it cannot be read, or not within a short wait.
  virtual std::optional<std::vector<Seconds>> Read(const std::string& path) = 0;
  // Replaces the file's times. False (and logged) when the write was refused, or is not
  // done within a short wait; it goes on then, and a refusal later is logged.
  virtual bool Write(const std::string& path, const std::vector<Seconds>& times) = 0;
};

}  // namespace platform
