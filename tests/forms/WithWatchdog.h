#pragma once

// The program over test doubles with one watchdog attached, once the event loop has
// handled the first device change and the first fast tick has asked for everything.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FakeProgram.h"
#include "WatchdogCodes.h"
#include "link/Protocol.h"

namespace fakes {

struct WithWatchdog : FakeProgram {
  WithWatchdog() {
    loop.RunPosted();
    main.Timer1.Fire();
    device->writes.clear();
  }

  // A report of the watchdog, as its reader hands it over.
  void Report(const Bytes& data, std::uint8_t reportId = 0) {
    if (!hid.Deliver(device, reportId, data)) ADD_FAILURE() << "the watchdog is not being read";
  }
  // Bytes 1 to 3 of every report written since the last call.
  std::vector<Bytes> Codes() {
    std::vector<Bytes> codes;
    for (const auto& w : device->writes) codes.push_back(Bytes(w.begin() + 1, w.begin() + 4));
    device->writes.clear();
    return codes;
  }
  // What the next heartbeat carries in bytes 3 and 4, the hold marker.
  Bytes NextHoldMarker() {
    main.Timer1.Fire();
    const Bytes marker(device->writes.back().begin() + 3, device->writes.back().begin() + 5);
    device->writes.clear();
    return marker;
  }
  // The hold switched on as the user does it, stored with it.
  void HoldOn() {
    main.CheckBox44.SetEnabled(true);
    if (!main.CheckBox44.Checked()) main.CheckBox44.UserClick();
  }
  std::string StoredHold() const { return settings.values[{"KS_COMMUNICATION", "CheckboxVal"}]; }

  std::shared_ptr<PluggedDevice> device = hid.Plug(watchdog::kWatchdogProduct);
};

using watchdog_codes::kDisableCommand;
using watchdog_codes::kShutdownNotice;

}  // namespace fakes
