#pragma once

// What the end-to-end tests share: the binaries under test, polling with deadlines
// generous enough for a loaded CI machine, and the watchdog's command codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ControlProtocol.h"
#include "EmulatorClient.h"
#include "WatchdogCodes.h"

namespace e2e {

inline constexpr auto kDeadline = std::chrono::seconds(20);

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::vector<emulator::LoggedWrite> WritesTo(const std::vector<emulator::LoggedWrite>& log,
                                                   const std::string& node) {
  std::vector<emulator::LoggedWrite> writes;
  for (const auto& write : log) {
    if (write.node == node) writes.push_back(write);
  }
  return writes;
}

// In a sanitizer build, the programs a test ran must have said nothing of a fault, even
// those the test ended itself: every report ends with a line "SUMMARY: ...Sanitizer: ...".
inline void ExpectNoSanitizerReport(const std::string& errors, const std::string& who) {
  const auto summary = errors.find("SUMMARY: ");
  const bool reported = summary != std::string::npos &&
                        errors.substr(summary, errors.find('\n', summary) - summary).find("Sanitizer") != std::string::npos;
  EXPECT_FALSE(reported) << who << " says:\n" << errors;
}

// Command codes, bytes 1 to 3 of what the program writes.
using watchdog_codes::Code;
using watchdog_codes::kSettingsRequest;
using watchdog_codes::kStatisticsRequest;

inline bool HasCode(const emulator::LoggedWrite& write, Code code) {
  return write.bytes.size() >= 4 && write.bytes[1] == code.b1 && write.bytes[2] == code.b2 && write.bytes[3] == code.b3;
}
inline bool IsHeartbeat(const emulator::LoggedWrite& write) {
  return write.bytes.size() >= 3 && write.bytes[1] == watchdog_codes::kHeartbeatB1 &&
         write.bytes[2] == watchdog_codes::kHeartbeatB2;
}
// The heartbeat's code and nothing else: a heartbeat carries the date after it.
inline bool IsShutdownNotice(const emulator::LoggedWrite& write) {
  return IsHeartbeat(write) &&
         std::all_of(write.bytes.begin() + 3, write.bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// What the program sends of its own while it runs untouched: heartbeats and the requests
// of its start-up (the settings, then the statistics), which may follow a while after.
inline bool IsUnasked(const emulator::LoggedWrite& write) {
  return IsHeartbeat(write) || HasCode(write, kSettingsRequest) || HasCode(write, kStatisticsRequest);
}

}  // namespace e2e

#define SKIP_WITHOUT_EMULATOR()                                                 \
  do {                                                                          \
    if (const auto why = emulator::EmulatorUnavailableReason()) GTEST_SKIP() << *why; \
  } while (false)
