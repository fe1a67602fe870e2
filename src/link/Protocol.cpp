/*
 * Builds the watchdog's commands as sparse byte lists and sends them through one shared output
 * buffer. A command function sets only the bytes it needs; Compose clears the buffer, reads the
 * device's report length and lays those bytes in from byte 1, then SendReport or SendHeartbeat
 * hands the result to the device. Incoming data is kept by StoreInReport, and InSignature reads
 * its elements 1 to 3.
 */
#include "link/Protocol.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace watchdog {
namespace {

constexpr std::uint8_t kHoldMarker = 20;

CommandBytes Code(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) { return {b1, b2, b3}; }

// Sets the command's bytes from byte 1 on, as far as the report reaches; the bytes it
// does not set keep what they hold.
void PutCommand(std::uint8_t* report, std::size_t size, const CommandBytes& command) {
  // Byte 0, the report ID, is not touched. With size 5 only command bytes 0 to 3 land, in report
  // bytes 1 to 4.
  for (std::size_t i = 0; i < command.size() && i + 1 < size; ++i) {
    if (command[i]) report[i + 1] = *command[i];
  }
}

}  // namespace

CommandBytes SettingsRequest() { return Code(90, 95, 70); }
CommandBytes StatisticsRequest() { return Code(100, 105, 100); }
CommandBytes DisableCommand() { return Code(60, 65, 60); }
CommandBytes SoundOnCommand() { return Code(50, 55, 60); }
CommandBytes SoundOffCommand() { return Code(70, 65, 80); }
CommandBytes AggressiveModeCommand() { return Code(120, 130, 120); }
CommandBytes DelicateModeCommand() { return Code(130, 140, 130); }
CommandBytes ClearStatisticsCommand() { return Code(80, 85, 80); }

CommandBytes ShutdownNotice() {
  CommandBytes bytes{};
  bytes[0] = 19;
  bytes[1] = 47;
  return bytes;
}

CommandBytes CountdownCommand(std::uint8_t choiceIndex) {
  CommandBytes bytes = Code(110, 120, 110);
  bytes[3] = choiceIndex;
  return bytes;
}

// For 2024, 2072 % 256 is 24. The second step matters only for a negative sum, where % leaves a
// negative remainder: -1 becomes 255.
std::uint8_t EncodeYear(int year) { return static_cast<std::uint8_t>(((year + 48) % 256 + 256) % 256); }

// Adds to the shutdown notice's two bytes, so report bytes 5 to 9 carry year, month, day, hour and
// minute; the seconds are not sent.
CommandBytes Heartbeat(bool hold, const platform::LocalDateTime& now) {
  CommandBytes bytes = ShutdownNotice();
  if (hold) {
    bytes[2] = kHoldMarker;
    bytes[3] = kHoldMarker;
  }
  bytes[4] = EncodeYear(now.year);
  bytes[5] = static_cast<std::uint8_t>(now.month);
  bytes[6] = static_cast<std::uint8_t>(now.day);
  bytes[7] = static_cast<std::uint8_t>(now.hour);
  bytes[8] = static_cast<std::uint8_t>(now.minute);
  return bytes;
}

std::string ReportLogLine(std::uint8_t reportId, const std::uint8_t* data, std::size_t size) {
  char piece[8];
  std::snprintf(piece, sizeof piece, "R %.2X  ", reportId);
  std::string line = piece;
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(piece, sizeof piece, "%.2X ", data[i]);
    line += piece;
  }
  return line;
}

bool ReportBuffers::Compose(platform::HidDevice& device, const std::function<CommandBytes()>& compose) {
  // OutReportLength is still the previous command's here, so this must run before the new length
  // is read: after a 9-byte report it zeroes bytes 1 to 8.
  for (std::size_t i = 1; i < OutReportLength; ++i) OutReport[i] = 0;

  OutReportLength = static_cast<std::uint16_t>(
      std::min<std::size_t>(device.OutputReportByteLength(), kOutReportSize));

  PutCommand(OutReport.data(), OutReport.size(), compose());
  return OutReportLength > 0;
}

void ReportBuffers::SendReport(platform::HidDevice* device, const std::function<CommandBytes()>& compose) {
  if (device == nullptr) return;
  if (Compose(*device, compose)) device->WriteReport(OutReport.data(), OutReportLength);
}

void ReportBuffers::SendHeartbeat(platform::HidDevice* device, bool hold, const platform::Clock& clock) {
  if (device == nullptr) return;
  if (!Compose(*device, [&] { return Heartbeat(hold, clock.Now()); })) return;
  // A copy, because the next command overwrites OutReport while the device may still hold the
  // function below. That function keeps clock by reference, so the clock must outlive it.
  std::vector<std::uint8_t> written(OutReport.begin(), OutReport.begin() + OutReportLength);
  // Every byte but the date and time stays as this heartbeat has it, the marker too.
  device->WriteHeartbeat(OutReport.data(), OutReportLength, [written = std::move(written), hold, &clock] {
    std::vector<std::uint8_t> report = written;
    PutCommand(report.data(), report.size(), Heartbeat(hold, clock.Now()));
    return report;
  });
}

void ReportBuffers::SendReport(platform::HidDevice* device, const CommandBytes& command) {
  SendReport(device, [&] { return command; });
}

void ReportBuffers::StoreInReport(const std::uint8_t* data, std::size_t size) {
  std::copy_n(data, std::min(size, kInReportSize), InReport.begin());
}

Signature ReportBuffers::InSignature() const {
  return {static_cast<std::uint8_t>(InReport[1]), static_cast<std::uint8_t>(InReport[2]),
          static_cast<std::uint8_t>(InReport[3])};
}

}  // namespace watchdog
