#include "controls/TimerDriver.h"

#include <memory>

namespace controls {
namespace {

struct Drive {
  Drive(platform::EventLoop& loop, Timer& timer) : loop(loop), timer(timer) {}

  void Apply() {
    const bool enabled = timer.Enabled();
    const int interval = timer.Interval();
    if (running && enabled && interval == runningInterval) return;
    running.Reset();
    if (!enabled) return;
    runningInterval = interval;
    running = loop.StartRepeatingTimer(platform::EventLoop::Milliseconds(interval), [this] { timer.Fire(); });
  }

  platform::EventLoop& loop;
  Timer& timer;
  base::Subscription running;
  int runningInterval = 0;
  base::Subscription observing;
};

}  // namespace

base::Subscription DriveTimer(platform::EventLoop& loop, Timer& timer) {
  auto drive = std::make_shared<Drive>(loop, timer);
  drive->observing = timer.Observe([raw = drive.get()] { raw->Apply(); });
  drive->Apply();
  return base::Subscription(std::move(drive));
}

}  // namespace controls
