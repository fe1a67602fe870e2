#include "gui/LoopPump.h"

#include <QCoreApplication>
#include <QTimer>

namespace gui {

LoopPump::LoopPump(platform::linux_backend::SdEventLoop& loop)
    : loop_(loop), notifier_(loop.Descriptor(), QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, &LoopPump::Pump);
  // Once Qt's loop runs: an end asked for before then would be lost.
  QTimer::singleShot(0, this, &LoopPump::Pump);
}

void LoopPump::Pump() {
  loop_.RunPending();
  if (!loop_.Finished()) return;
  notifier_.setEnabled(false);
  QCoreApplication::exit(loop_.ExitCode());
}

}  // namespace gui
