/*
 * Sends the pending settings request, then the statistics request, then the heartbeat, clearing
 * each request's flag so that it goes out once.
 */
#include "link/Scheduler.h"

namespace watchdog {

void RunLinkTick(SharedFlags& flags, ReportBuffers& buffers, platform::HidDevice* currentDevice,
                 const platform::Clock& clock, const std::function<void(int intervalMs)>& setTimerInterval) {
  if (flags.SettingsRequestPending && flags.DevicePresent) {
    buffers.SendReport(currentDevice, SettingsRequest());
    flags.SettingsRequestPending = 0;
    setTimerInterval(kHeartbeatIntervalMs);
  }
  if (flags.StatisticsRequestPending && flags.DevicePresent) {
    buffers.SendReport(currentDevice, StatisticsRequest());
    flags.StatisticsRequestPending = 0;
    setTimerInterval(kHeartbeatIntervalMs);
  }
  // The first step has cleared this flag if it sent, so the heartbeat follows in the same tick.
  if (!flags.SettingsRequestPending && flags.DevicePresent) {
    buffers.SendHeartbeat(currentDevice, flags.HoldFlag != 0, clock);
  }
}

}  // namespace watchdog
