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
    Start(timer.Coarse());
  }

  void Start(bool coarse) {
    runningCoarse = coarse;
    running = loop.StartRepeatingTimer(platform::EventLoop::Milliseconds(runningInterval), [this] { Tick(); },
                                       coarse ? platform::TimerPrecision::kCoarse : platform::TimerPrecision::kExact);
  }

  // A change of precision waits for the next tick, so that the count goes on as it was:
  // restarted from a tick, the timer keeps its moments.
  void Tick() {
    if (timer.Coarse() != runningCoarse) Start(timer.Coarse());
    timer.Fire();
  }

  platform::EventLoop& loop;
  Timer& timer;
  base::Subscription running;
  int runningInterval = 0;
  bool runningCoarse = false;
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
