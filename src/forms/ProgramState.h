#pragma once

// The program-wide state that all three windows read and write: owned by the program
// (or a test), living longer than the windows, and below them, so that no window has to
// include another to reach it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/Protocol.h"
#include "link/Scheduler.h"
#include "platform/HidDevice.h"

// A display adapter as a census found it: its name and where it sits on its bus.
struct DisplayAdapter {
  std::string name;
  std::string location;
  bool operator==(const DisplayAdapter&) const = default;
};

// "name at address, name at address", for the log.
inline std::string AdapterListText(const std::vector<DisplayAdapter>& adapters) {
  std::string list;
  for (const DisplayAdapter& adapter : adapters) {
    if (!list.empty()) list += ", ";
    list += (adapter.name.empty() ? std::string("(no name)") : adapter.name) + " at " + adapter.location;
  }
  return list;
}

// Whether this instance feeds the watchdog that commands go to: one instance on the
// whole machine feeds a watchdog, and every other that lists it stands by, sending it
// nothing, until that one lets go of it.
enum class WatchdogFeeding {
  NoWatchdog,  // none present
  Feeds,
  StandsBy,    // another instance on the machine feeds it
};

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
  // The adapters of the last census, and those that a drop is measured against: the
  // census's when the count is stored, and any later census's with at least as many
  // adapters. They tell, before a reboot, which adapters went missing.
  std::vector<DisplayAdapter> CensusAdapters;
  std::vector<DisplayAdapter> ReferenceAdapters;
};
