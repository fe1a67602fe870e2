#pragma once

#include <chrono>
#include <functional>

#include "base/Subscription.h"

namespace platform {

// What a descriptor watch reports; a watch asks for readable and/or writable and always
// hears of errors and hang-ups.
enum IoEvent : unsigned {
  kIoReadable = 1u << 0,
  kIoWritable = 1u << 1,
  kIoError = 1u << 2,  // POLLERR or POLLHUP: the other side is gone
};

enum class TimerPrecision { kExact, kCoarse };

// The one event loop that runs all of the program's own logic, on one thread. Every
// callback runs on that thread, one at a time, through the top-level error display, so
// nothing a callback throws stops the loop. Each Watch/Start call returns a handle: the
// source lives as long as the handle and stops when it is destroyed or reset, also from
// within its own callback.
class EventLoop {
 public:
  using Milliseconds = std::chrono::milliseconds;

  virtual ~EventLoop() = default;

  // onReady(events) whenever fd is ready for what was asked, or fails.
  [[nodiscard]] virtual base::Subscription WatchDescriptor(int fd, unsigned events,
                                                           std::function<void(unsigned events)> onReady) = 0;

  // Fires once, after the delay on CLOCK_MONOTONIC, with millisecond precision.
  [[nodiscard]] virtual base::Subscription StartTimer(Milliseconds delay, std::function<void()> onTimer) = 0;

  // Fires every interval, each time counted from when the last one was due, so that a
  // late wake-up does not push every later one back; after a long stall (a suspended
  // machine) it fires once and starts counting again from then. A coarse timer, whose
  // moment does not matter, waits for whatever next wakes the loop (the heartbeat) once
  // it is due, but never longer than one interval more: it costs no wake-up of its own
  // while something else wakes the loop often enough.
  [[nodiscard]] virtual base::Subscription StartRepeatingTimer(Milliseconds interval, std::function<void()> onTimer,
                                                               TimerPrecision precision = TimerPrecision::kExact) = 0;

  // The Unix signal, delivered on the loop's thread instead of interrupting it. The
  // signal is blocked for the whole process from now on.
  [[nodiscard]] virtual base::Subscription WatchSignal(int signal, std::function<void()> onSignal) = 0;

  // Runs the task on the loop's thread once the current callback has returned, in the
  // order posted. The only call that any thread may make.
  virtual void Post(std::function<void()> task) = 0;

  // Ends the loop after the current callback; the program then exits with exitCode.
  virtual void Terminate(int exitCode = 0) = 0;
};

}  // namespace platform
