#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "controls/Controls.h"
#include "platform/EventLoop.h"

namespace fakes {

// An event loop the test turns by hand: posted tasks wait until RunPosted(), timers
// fire when the test fires them.
class FakeEventLoop : public platform::EventLoop {
 public:
  void Attach(controls::Timer& timer) override { timers.push_back(&timer); }
  void Post(std::function<void()> task) override { posted_.push_back(std::move(task)); }
  void Terminate() override { terminated = true; }

  void RunPosted() {
    while (!posted_.empty()) {
      auto task = std::move(posted_.front());
      posted_.pop_front();
      task();
    }
  }
  std::size_t PostedCount() const { return posted_.size(); }

  std::vector<controls::Timer*> timers;
  bool terminated = false;

 private:
  std::deque<std::function<void()>> posted_;
};

}  // namespace fakes
