#pragma once

#include "platform/DeviceNotices.h"
#include "platform/EventLoop.h"
#include "platform/HidController.h"

namespace platform::linux_backend {

// The HID controller over hidraw (declaration to be completed by its implementation).
class HidrawController : public HidController {
 public:
  HidrawController(EventLoop& loop, DeviceNotices& notices);
};

}  // namespace platform::linux_backend
