#pragma once

// The watchdog's firmware as the emulator plays it: the settings and reset records it
// keeps, and its answers to the PC's commands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "WatchdogCodes.h"

namespace emulator {

struct ResetRecord {
  std::uint8_t year = 0;  // years since 2000, 0..255
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  bool operator==(const ResetRecord&) const = default;
};

inline constexpr std::uint8_t kAggressiveMode = 255;
inline constexpr std::uint8_t kDelicateMode = 0;
inline constexpr std::uint8_t kCountdownChoices = 10;

struct FirmwareState {
  bool sound = true;
  std::uint8_t countdownIndex = 4;
  std::uint8_t version = 3;
  std::uint8_t mode = kDelicateMode;
  std::vector<ResetRecord> records;
  // What the PC told it, for tests to look at.
  std::uint64_t heartbeats = 0;
  bool disabled = false;  // by a disable command, until the next heartbeat
  bool operator==(const FirmwareState&) const = default;
};

// "sound=1 countdown=4 version=3 mode=0 records=24.3.15.10.5,... heartbeats=7 disabled=0"
std::string DescribeState(const FirmwareState& state);
// Applies "key=value" settings (sound, countdown, version, mode, records) to the state;
// the error text when one is malformed.
std::optional<std::string> ApplySetting(FirmwareState& state, const std::string& key, const std::string& value);

class WatchdogFirmware {
 public:
  explicit WatchdogFirmware(std::size_t inputDataLength) : inputDataLength_(inputDataLength) {}

  // One output report as written by the PC (byte 0 the report ID, the command code in
  // bytes 1 to 3). Returns the input reports it answers with, each inputDataLength
  // bytes long, with data byte k at index k.
  std::vector<std::vector<std::uint8_t>> Receive(const std::uint8_t* report, std::size_t length);

  FirmwareState& State() { return state_; }
  const FirmwareState& State() const { return state_; }

 private:
  std::vector<std::uint8_t> Report(watchdog_codes::Code signature) const;

  std::size_t inputDataLength_;
  FirmwareState state_;
};

}  // namespace emulator
