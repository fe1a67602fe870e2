#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

#include "controls/Control.h"
#include "platform/EventLoop.h"

namespace platform::linux_backend {

// The event loop over Qt's: timer models run on precise QTimers (Qt's coarse timers
// may fire 5 % late, too late for a heartbeat), posted tasks are queued calls.
class QtEventLoop : public EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;
  void Attach(controls::Timer& timer) override;
  void Post(std::function<void()> task) override;
  void Terminate() override;

 private:
  struct Binding {
    std::unique_ptr<QTimer> timer;
    base::Subscription subscription;
  };
  QObject context_;
  std::vector<Binding> bindings_;
};

}  // namespace platform::linux_backend
