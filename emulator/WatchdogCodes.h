#pragma once

// The watchdog's command and report codes, as the device itself knows them. The emulated
// firmware answers by these, and the tests check the program's bytes against them: they
// are written here on their own, apart from the program's encoder, so that a wrong code
// in the program cannot agree with itself.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace watchdog_codes {

// Three bytes: a command's code in output report bytes 1 to 3, a report's signature in
// data bytes 1 to 3 (byte 0 of each, the report ID or the first data byte, is not part of it).
struct Code {
  std::uint8_t b1, b2, b3;
  bool operator==(const Code&) const = default;
  // The three bytes as a list, to compare with the bytes of a written report.
  operator std::vector<std::uint8_t>() const { return {b1, b2, b3}; }
};

// The leading byte, the code, then the bytes that follow it:
// Frame(kSettingsReport, {1, 4}) is 0, 90, 95, 90, 1, 4.
inline std::vector<std::uint8_t> Frame(Code code, std::initializer_list<std::uint8_t> after = {},
                                       std::uint8_t lead = 0) {
  std::vector<std::uint8_t> frame{lead, code.b1, code.b2, code.b3};
  for (const std::uint8_t byte : after) frame.push_back(byte);
  return frame;
}

// Commands, from the PC to the watchdog.
inline constexpr Code kSettingsRequest{90, 95, 70};
inline constexpr Code kStatisticsRequest{100, 105, 100};
inline constexpr Code kDisableCommand{60, 65, 60};
inline constexpr Code kSoundOnCommand{50, 55, 60};
inline constexpr Code kSoundOffCommand{70, 65, 80};
inline constexpr Code kCountdownCommand{110, 120, 110};  // byte 4: the choice, minutes minus 1
inline constexpr Code kAggressiveModeCommand{120, 130, 120};
inline constexpr Code kDelicateModeCommand{130, 140, 130};
inline constexpr Code kClearStatisticsCommand{80, 85, 80};

// A heartbeat is 19, 47 in bytes 1 and 2; while the PC must stay on, bytes 3 and 4 both
// carry the hold marker, and bytes 5 to 9 the date and time.
inline constexpr std::uint8_t kHeartbeatB1 = 19;
inline constexpr std::uint8_t kHeartbeatB2 = 47;
inline constexpr std::uint8_t kHoldMarker = 20;
inline constexpr Code kHeartbeat{kHeartbeatB1, kHeartbeatB2, 0};
inline constexpr Code kHeldHeartbeat{kHeartbeatB1, kHeartbeatB2, kHoldMarker};
// The heartbeat's code with nothing after it: bytes 3 onward all 0.
inline constexpr Code kShutdownNotice{kHeartbeatB1, kHeartbeatB2, 0};

// Reports, from the watchdog to the PC.
inline constexpr Code kSettingsReport{90, 95, 90};
inline constexpr Code kStatisticsClearedReport{80, 85, 80};
inline constexpr Code kResetRecordReport{100, 105, 100};
inline constexpr Code kHoldReleasedReport{165, 80, 165};
inline constexpr Code kCloseRequestReport{95, 80, 95};

}  // namespace watchdog_codes
