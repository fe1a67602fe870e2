#pragma once

// The link scheduler's steps on each tick of the main window's Timer1: requests the
// other parts asked for, then the heartbeat.

#include <cstdint>
#include <functional>

#include "link/Protocol.h"
#include "platform/Clock.h"
#include "platform/HidDevice.h"

namespace watchdog {

inline constexpr int kHeartbeatIntervalMs = 500;
inline constexpr int kFirstContactIntervalMs = 10;

// The program-wide flags; each is 0 or 1 and 0 at start.
struct SharedFlags {
  std::uint8_t DevicePresent = 0;
  std::uint8_t SettingsRequestPending = 0;
  std::uint8_t StatisticsRequestPending = 0;
  std::uint8_t HoldFlag = 0;
  std::uint8_t AdapterWatchEnabled = 0;
  std::uint8_t CountdownPending = 0;
};

// Steps 2 to 4 of a tick (the countdown start check, step 1, belongs to the window).
// Each step tests the flags as they stand at that moment; with a watchdog present the
// tick ends with exactly one heartbeat.
void RunLinkTick(SharedFlags& flags, ReportBuffers& buffers, platform::HidDevice* currentDevice,
                 const platform::Clock& clock, const std::function<void(int intervalMs)>& setTimerInterval);

}  // namespace watchdog
