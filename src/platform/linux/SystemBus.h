#pragma once

#include <systemd/sd-bus.h>

#include "platform/linux/SdEventLoop.h"

namespace platform::linux_backend {

// The program's one connection to the system bus, attached to the program's loop and
// shared by every client of the bus (logind's shutdown watch, the reboot request).
class SystemBus {
 public:
  explicit SystemBus(SdEventLoop& loop);
  ~SystemBus();
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  // The connection, or nullptr when there is no system bus.
  sd_bus* Connection() const { return bus_; }

 private:
  sd_bus* bus_ = nullptr;
};

}  // namespace platform::linux_backend
