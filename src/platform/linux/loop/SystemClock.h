/*
 * Declares the Linux clock that gives local date and time through Now().
 */
#pragma once

#include "platform/Clock.h"

namespace platform::linux_backend {

class SystemClock : public Clock {
 public:
  LocalDateTime Now() const override;
};

}  // namespace platform::linux_backend
