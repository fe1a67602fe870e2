#include "platform/linux/SystemBus.h"

#include <cstring>
#include <string>

#include "base/Log.h"

namespace platform::linux_backend {

SystemBus::SystemBus(SdEventLoop& loop) {
  if (const int error = sd_bus_open_system(&bus_); error < 0) {
    bus_ = nullptr;
    base::LogInfo(std::string("system bus: cannot connect: ") + std::strerror(-error));
    return;
  }
  // sd-bus would flush the connection when the loop ends, and a flush waits without
  // a deadline for a daemon that may hang; what is still queued at exit is let go.
  sd_bus_set_close_on_exit(bus_, 0);
  if (const int error = sd_bus_attach_event(bus_, loop.Native(), SD_EVENT_PRIORITY_NORMAL); error < 0) {
    base::LogInfo(std::string("system bus: cannot attach it to the loop: ") + std::strerror(-error));
    bus_ = sd_bus_close_unref(bus_);
  }
}

// Closed, never flushed: see above.
SystemBus::~SystemBus() { sd_bus_close_unref(bus_); }

}  // namespace platform::linux_backend
