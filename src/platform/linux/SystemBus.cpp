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
  if (const int error = sd_bus_attach_event(bus_, loop.Native(), SD_EVENT_PRIORITY_NORMAL); error < 0) {
    base::LogInfo(std::string("system bus: cannot attach it to the loop: ") + std::strerror(-error));
    bus_ = sd_bus_unref(bus_);
  }
}

SystemBus::~SystemBus() {
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

}  // namespace platform::linux_backend
