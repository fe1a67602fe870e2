#pragma once

#include <systemd/sd-event.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/EventLoop.h"

namespace platform::linux_backend {

struct EventSource;

// The program's event loop on sd-event, the loop systemd's own daemons use. Headless,
// Run() turns it; with the GUI, Qt's loop pumps it through Descriptor() and
// RunPending(), so that its timers and watches behave the same in both fronts.
class SdEventLoop : public EventLoop {
 public:
  // Throws std::system_error when sd-event cannot make a loop (out of descriptors).
  SdEventLoop();
  ~SdEventLoop() override;
  SdEventLoop(const SdEventLoop&) = delete;
  SdEventLoop& operator=(const SdEventLoop&) = delete;

  base::Subscription WatchDescriptor(int fd, unsigned events, std::function<void(unsigned events)> onReady) override;
  base::Subscription StartTimer(Milliseconds delay, std::function<void()> onTimer) override;
  base::Subscription StartRepeatingTimer(Milliseconds interval, std::function<void()> onTimer,
                                         TimerPrecision precision = TimerPrecision::kExact) override;
  base::Subscription WatchSignal(int signal, std::function<void()> onSignal) override;
  void Post(std::function<void()> task) override;
  void Terminate(int exitCode) override;

  // Runs until Terminate(); gives its exit code.
  int Run();

  // For a pump in another loop: the descriptor that turns readable when something is
  // due, and the call that dispatches everything due now without waiting. RunPending()
  // does nothing when called from within one of this loop's own callbacks.
  int Descriptor() const;
  void RunPending();
  bool Finished() const;
  int ExitCode() const;

  // For sd-bus, which attaches its connection to the same loop.
  sd_event* Native() const { return event_; }

 private:
  void RunPosted();
  void Wake();
  void FireDueCoarseTimers();

  sd_event* event_ = nullptr;
  int wakeFd_ = -1;  // an eventfd: a post from any thread wakes the loop
  base::Subscription wakeWatch_;
  // Coarse timers fire from here, after whatever else woke the loop.
  sd_event_source* afterEachDispatch_ = nullptr;
  std::vector<std::weak_ptr<EventSource>> coarseTimers_;
  std::mutex postedMutex_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace platform::linux_backend
