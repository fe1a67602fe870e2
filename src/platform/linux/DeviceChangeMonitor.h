#pragma once

#include "platform/DeviceNotices.h"

namespace platform::linux_backend {

// Device-node change notices from udev and inotify (declaration to be completed by its
// implementation).
class DeviceChangeMonitor : public DeviceNotices {
 public:
  DeviceChangeMonitor();
};

}  // namespace platform::linux_backend
