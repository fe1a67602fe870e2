#pragma once

// The watchdog's report protocol: the shared output buffer, the one procedure that
// writes a command, every command's bytes, and the hex log line of a report.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/HidDevice.h"

namespace watchdog {

inline constexpr char kWatchdogProduct[] = "HID KESTRUNE";
inline constexpr std::size_t kOutReportSize = 65;
inline constexpr std::size_t kInReportSize = 68;

// Bytes 1 to 9 of a command; an empty byte is not written and keeps what the buffer holds.
using CommandBytes = std::array<std::optional<std::uint8_t>, 9>;

CommandBytes SettingsRequest();
CommandBytes StatisticsRequest();
CommandBytes Heartbeat(bool hold, const platform::LocalDateTime& now);
CommandBytes ShutdownNotice();
CommandBytes DisableCommand();
CommandBytes SoundOnCommand();
CommandBytes SoundOffCommand();
CommandBytes CountdownCommand(std::uint8_t choiceIndex);
CommandBytes AggressiveModeCommand();
CommandBytes DelicateModeCommand();
CommandBytes ClearStatisticsCommand();

// The year as the heartbeat carries it: (year + 48) mod 256, so 2000 gives 0.
std::uint8_t EncodeYear(int year);

// A report's three signature bytes: data bytes 1, 2 and 3.
struct Signature {
  std::uint8_t b1, b2, b3;
  bool operator==(const Signature&) const = default;
};
inline constexpr Signature kSettingsReport{90, 95, 90};
inline constexpr Signature kStatisticsClearedReport{80, 85, 80};
inline constexpr Signature kResetRecordReport{100, 105, 100};
inline constexpr Signature kHoldReleasedReport{165, 80, 165};
inline constexpr Signature kCloseRequestReport{95, 80, 95};

// "R %.2X  " with the report ID, then "%.2X " per data byte.
std::string ReportLogLine(std::uint8_t reportId, const std::uint8_t* data, std::size_t size);

// The buffers every command and report goes through.
//
// A device whose output report is longer than the 65-byte buffer gets the buffer's
// 65 bytes: the length read from its capabilities is kept only up to the buffer's size,
// so neither the clearing nor the write ever reaches past OutReport. Input data longer
// than 68 bytes fills InReport and the rest is dropped (the log line still shows it all).
class ReportBuffers {
 public:
  std::array<std::uint8_t, kOutReportSize> OutReport{};
  std::uint16_t OutReportLength = 0;
  std::array<int, kInReportSize> InReport{};

  // Clears what the previous command's length covered, reads the device's length,
  // sets the command's bytes (composed only then, so a heartbeat reads the clock after
  // the capability read), and writes the report. A null device writes nothing.
  void SendReport(platform::HidDevice* device, const std::function<CommandBytes()>& compose);
  void SendReport(platform::HidDevice* device, const CommandBytes& command);
  // SendReport with Heartbeat. The device is handed, with it, the means to send the
  // same heartbeat with the clock read again, should it have to stand in for the next
  // ones: the bytes stay this protocol's alone.
  void SendHeartbeat(platform::HidDevice* device, bool hold, const platform::Clock& clock);

  // Copies a report's data part into InReport; later elements keep earlier values.
  void StoreInReport(const std::uint8_t* data, std::size_t size);
  Signature InSignature() const;

 private:
  // Steps 1 to 3 of SendReport; false when nothing is to be written.
  bool Compose(platform::HidDevice& device, const std::function<CommandBytes()>& compose);
};

}  // namespace watchdog
