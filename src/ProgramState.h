#pragma once

// The program-wide state that all three windows read and write: owned by the program
// (or a test), living longer than the windows, and below them, so that no window has to
// include another to reach it.

#include <cstdint>
#include <memory>
#include <string>

#include "link/Protocol.h"
#include "link/Scheduler.h"
#include "platform/HidDevice.h"

struct ProgramState {
  watchdog::SharedFlags Flags;
  // The output buffer of every command and the last input report.
  watchdog::ReportBuffers Reports;
  // The watchdog that commands are written to, chosen in the device chooser.
  std::shared_ptr<platform::HidDevice> CurrentDevice;
  // The settings file's full path.
  std::string IniPath;
  // The current and the stored number of display adapters, and the date of storing.
  std::int32_t AdapterCount = 0;
  std::int32_t SavedAdapterCount = 0;
  std::string SavedAdapterDate;
};
