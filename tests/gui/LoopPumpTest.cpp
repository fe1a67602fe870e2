// Qt's loop turning the program's: the program's timers go on while a modal dialog
// runs its own loop, and an end asked for on either side ends Qt's loop.

#include "gui/LoopPump.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace {

using namespace std::chrono_literals;
using platform::linux_backend::SdEventLoop;

TEST(LoopPumpTest, TheProgramsTimersRunWhileAModalDialogIsOpen) {
  SdEventLoop loop;
  gui::LoopPump pump(loop);
  QMessageBox box(QMessageBox::Question, "Kestrune", "Удалить статистику перезагрузок?",
                  QMessageBox::Yes | QMessageBox::No);
  int ticksDuringDialog = 0;
  bool dialogOpen = false;
  const base::Subscription ticking = loop.StartRepeatingTimer(5ms, [&] {
    if (!dialogOpen) return;
    if (++ticksDuringDialog == 5) box.done(QMessageBox::No);
  });
  QTimer::singleShot(0, [&] {
    dialogOpen = true;
    box.exec();
    dialogOpen = false;
    loop.Terminate(4);  // from Qt's side, outside any of the loop's callbacks
  });
  const base::Subscription guard = loop.StartTimer(10s, [&] { loop.Terminate(99); });
  EXPECT_EQ(QApplication::exec(), 4);
  EXPECT_EQ(ticksDuringDialog, 5);
}

}  // namespace
