#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// What the device writers of this process have written, counted since it started: the
// figures a fleet's monitoring reads (the metrics file). Each writer thread adds to it;
// any thread may read it.
struct WriteTally {
  // Heartbeats the watchdog took, the program's own and those the writer sent in their
  // place.
  std::atomic<std::uint64_t> heartbeats{0};
  // Of those, the ones the writer sent in the program's place.
  std::atomic<std::uint64_t> standInHeartbeats{0};
  // Reports of any kind whose write failed.
  std::atomic<std::uint64_t> writeErrors{0};
  // When the last heartbeat was taken, in milliseconds since the Unix epoch; 0 before
  // the first.
  std::atomic<std::int64_t> lastHeartbeatUnixMs{0};
};

}  // namespace platform
