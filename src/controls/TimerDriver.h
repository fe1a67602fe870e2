#pragma once

#include "base/Subscription.h"
#include "controls/Controls.h"
#include "platform/EventLoop.h"

namespace controls {

// Runs the timer model on the loop for as long as the handle lives: it fires with the
// model's interval while the model is enabled. Enabling it, or changing its interval,
// starts the count afresh, as a window timer does; making it coarse or exact does not.
[[nodiscard]] base::Subscription DriveTimer(platform::EventLoop& loop, Timer& timer);

}  // namespace controls
