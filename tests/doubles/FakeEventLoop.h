#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "base/Dispatch.h"
#include "platform/EventLoop.h"

namespace fakes {

// An event loop the test turns by hand, with fake time: posted tasks wait until
// RunPosted(), timers fire as Advance() moves the clock past them, and Jump() moves the
// clock as a stalled loop sees it. The windows watch no descriptor and no signal; such
// watches are kept and never fire.
class FakeEventLoop : public platform::EventLoop {
 public:
  base::Subscription WatchDescriptor(int, unsigned, std::function<void(unsigned events)> onReady) override {
    return base::Subscription(std::make_shared<std::function<void(unsigned)>>(std::move(onReady)));
  }
  base::Subscription StartTimer(Milliseconds delay, std::function<void()> onTimer) override {
    return AddTimer(delay, Milliseconds(0), std::move(onTimer));
  }
  // Fake time wakes nothing, so a coarse timer fires when due, as an exact one does;
  // only its precision is kept, for the tests that ask for it.
  base::Subscription StartRepeatingTimer(Milliseconds interval, std::function<void()> onTimer,
                                         platform::TimerPrecision precision = platform::TimerPrecision::kExact) override {
    return AddTimer(interval, interval, std::move(onTimer), precision);
  }
  base::Subscription WatchSignal(int, std::function<void()> onSignal) override {
    return base::Subscription(std::make_shared<std::function<void()>>(std::move(onSignal)));
  }
  void Post(std::function<void()> task) override { posted_.push_back(std::move(task)); }
  void Terminate(int exitCode) override {
    terminated = true;
    this->exitCode = exitCode;
  }

  void RunPosted() {
    while (!posted_.empty()) {
      auto task = std::move(posted_.front());
      posted_.pop_front();
      base::Dispatch(task);
    }
  }
  std::size_t PostedCount() const { return posted_.size(); }

  // Moves the fake clock on by step while the loop runs, firing every timer that falls
  // due on the way, in the order they fall due, each at its own time.
  void Advance(Milliseconds step) {
    const Milliseconds end = now_ + step;
    for (;;) {
      Prune();
      auto due = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
        const auto left = a.lock();
        const auto right = b.lock();
        return left->due < right->due;
      });
      if (due == timers_.end()) break;
      const std::shared_ptr<Timer> timer = due->lock();
      if (timer->due > end) break;
      now_ = std::max(now_, timer->due);
      // The real loop's rule: a repeating timer counts on from when it was due, unless
      // that is past already (after a stall), when it counts from now.
      if (timer->interval.count() > 0) {
        timer->due += timer->interval;
        if (timer->due <= now_) timer->due = now_ + timer->interval;
      } else {
        timer->due = Milliseconds::max();
      }
      const auto onTimer = timer->onTimer;
      base::Dispatch(onTimer);
    }
    now_ = end;
  }

  // Moves the fake clock on by step at once, as a loop whose thread was held that long
  // (or a machine that was suspended) sees it: nothing fires on the way; then every timer
  // that fell due fires once, in the order they fell due, and a repeating one counts
  // again from then.
  void Jump(Milliseconds step) {
    now_ += step;
    Advance(Milliseconds(0));
  }
  Milliseconds Now() const { return now_; }

  // The intervals of the repeating timers that run now.
  std::vector<Milliseconds> RepeatingIntervals() {
    Prune();
    std::vector<Milliseconds> intervals;
    for (const auto& weak : timers_) {
      if (const auto timer = weak.lock(); timer->interval.count() > 0) intervals.push_back(timer->interval);
    }
    return intervals;
  }

  // The precision of each repeating timer that runs now, in the order they were started.
  std::vector<platform::TimerPrecision> RepeatingPrecisions() {
    Prune();
    std::vector<platform::TimerPrecision> precisions;
    for (const auto& weak : timers_) {
      if (const auto timer = weak.lock(); timer->interval.count() > 0) precisions.push_back(timer->precision);
    }
    return precisions;
  }

  bool terminated = false;
  int exitCode = 0;

 private:
  struct Timer {
    Milliseconds due;
    Milliseconds interval;
    std::function<void()> onTimer;
    platform::TimerPrecision precision = platform::TimerPrecision::kExact;
  };

  base::Subscription AddTimer(Milliseconds first, Milliseconds interval, std::function<void()> onTimer,
                              platform::TimerPrecision precision = platform::TimerPrecision::kExact) {
    auto timer = std::make_shared<Timer>(Timer{now_ + first, interval, std::move(onTimer), precision});
    timers_.push_back(timer);
    return base::Subscription(timer);
  }
  void Prune() {
    std::erase_if(timers_, [](const auto& weak) {
      const auto timer = weak.lock();
      return !timer || timer->due == Milliseconds::max();
    });
  }

  Milliseconds now_{0};
  std::vector<std::weak_ptr<Timer>> timers_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace fakes
