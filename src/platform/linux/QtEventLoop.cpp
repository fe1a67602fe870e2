/*
 * Mirrors each attached timer model onto its own QTimer, whose timeout fires the model, and runs
 * posted tasks through Qt's event queue.
 */
#include "platform/linux/QtEventLoop.h"

#include <QCoreApplication>

#include "controls/Controls.h"

namespace platform::linux_backend {
namespace {

void Apply(QTimer& qtimer, const controls::Timer& model) {
  // Setting the interval of a running QTimer restarts its countdown, so an unchanged one is left
  // alone.
  if (qtimer.interval() != model.Interval()) qtimer.setInterval(model.Interval());
  if (model.Enabled() && !qtimer.isActive()) qtimer.start();
  if (!model.Enabled() && qtimer.isActive()) qtimer.stop();
}

}  // namespace

QtEventLoop::QtEventLoop() = default;
QtEventLoop::~QtEventLoop() = default;

void QtEventLoop::Attach(controls::Timer& timer) {
  Binding binding;
  binding.timer = std::make_unique<QTimer>();
  binding.timer->setTimerType(Qt::PreciseTimer);
  // The pointer stays valid when the binding moves into the vector; the model is captured by
  // reference and must outlive its binding.
  QTimer* qtimer = binding.timer.get();
  QObject::connect(qtimer, &QTimer::timeout, qtimer, [&timer] { timer.Fire(); });
  binding.subscription = timer.Observe([qtimer, &timer] { Apply(*qtimer, timer); });
  Apply(*qtimer, timer);
  bindings_.push_back(std::move(binding));
}

void QtEventLoop::Post(std::function<void()> task) {
  // Queued even from the loop's own thread, so no task runs inside Post; destroying context_ drops
  // those still pending.
  QMetaObject::invokeMethod(
      &context_, [task = std::move(task)] { base::Dispatch(task); }, Qt::QueuedConnection);
}

void QtEventLoop::Terminate() { QCoreApplication::quit(); }

}  // namespace platform::linux_backend
