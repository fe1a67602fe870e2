#pragma once

#include <functional>

namespace controls {
class Timer;
}

namespace platform {

// The services of the user-interface event loop that the program's logic uses.
class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Drives the timer model for as long as the loop runs: it fires on this thread with
  // the model's interval while the model is enabled.
  virtual void Attach(controls::Timer& timer) = 0;

  // Runs the task later, on this thread, once the current handler has returned.
  virtual void Post(std::function<void()> task) = 0;

  // Ends the loop after the current handler.
  virtual void Terminate() = 0;
};

}  // namespace platform
