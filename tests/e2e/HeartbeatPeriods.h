#pragma once

// How steadily a watchdog was fed, read from the emulator's log: the test of every
// condition that must not stop the heartbeat.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "E2eSupport.h"

namespace e2e {

// Longer than a heartbeat's period plus any delay a loaded machine adds to a timer, and
// far shorter than two periods: a longer gap means a heartbeat was held back.
inline constexpr auto kLongestFairPeriod = std::chrono::milliseconds(760);

// The heartbeats among the writes, and the longest time between two of them.
struct HeartbeatPeriods {
  std::size_t heartbeats = 0;
  std::chrono::milliseconds longest{0};
};

inline HeartbeatPeriods PeriodsOf(const std::vector<emulator::LoggedWrite>& writes) {
  HeartbeatPeriods periods;
  std::uint64_t previousNs = 0;
  for (const emulator::LoggedWrite& write : writes) {
    if (!IsHeartbeat(write)) continue;
    if (periods.heartbeats++ > 0) {
      const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::nanoseconds(write.monotonicNs - previousNs));
      periods.longest = std::max(periods.longest, gap);
    }
    previousNs = write.monotonicNs;
  }
  return periods;
}

// Waits for count heartbeats to the watchdog from sequence number from on, or for the
// program's end; gives them and what came between.
inline std::vector<emulator::LoggedWrite> WaitForHeartbeats(emulator::EmulatorClient& ctl, emulator::ChildProcess& program,
                                                            const std::string& watchdog, std::uint64_t from,
                                                            std::size_t count) {
  std::vector<emulator::LoggedWrite> writes;
  WaitUntil([&] {
    writes = WritesTo(ctl.Log(from), watchdog);
    return PeriodsOf(writes).heartbeats >= count || !program.Running();
  });
  return writes;
}

}  // namespace e2e
