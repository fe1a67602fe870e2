#pragma once

#include <QObject>
#include <QSocketNotifier>

#include "platform/linux/loop/SdEventLoop.h"

namespace gui {

// Turns the program's loop from within Qt's: whenever the loop's descriptor is
// readable, and once at start, since the loop arms its timers only while it runs.
// Qt's modal dialogs turn the same notifier, so the heartbeat goes on while one is
// open. When the loop has been ended, Qt's loop ends with its exit code.
class LoopPump : public QObject {
 public:
  explicit LoopPump(platform::linux_backend::SdEventLoop& loop);

 private:
  void Pump();

  platform::linux_backend::SdEventLoop& loop_;
  QSocketNotifier notifier_;
};

}  // namespace gui
