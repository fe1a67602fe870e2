/*
 * Checks QtEventLoop on a real Qt loop: the order of posted tasks, timer models that change while
 * attached, and errors thrown from a task. Tasks are queued first, then RunLoop hands control to
 * Qt until a task, a tick or the deadline calls Terminate().
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <stdexcept>
#include <string>
#include <vector>

#include "controls/Controls.h"
#include "platform/linux/QtEventLoop.h"

namespace {

using platform::linux_backend::QtEventLoop;

// Runs the Qt loop until it is told to end, with a generous deadline so that a fault
// fails the test instead of hanging it.
void RunLoop(QtEventLoop& loop, int deadlineMs = 10000) {
  QTimer::singleShot(deadlineMs, [&loop] { loop.Terminate(); });
  QCoreApplication::exec();
}

TEST(QtEventLoopTest, PostedTasksRunLaterInOrder) {
  QtEventLoop loop;
  std::vector<std::string> order;
  loop.Post([&] {
    order.push_back("first");
    // Posted from inside a running task, so it queues behind "second", which was already waiting,
    // and does not cut into the current task.
    loop.Post([&] {
      order.push_back("third");
      loop.Terminate();
    });
    order.push_back("still first");
  });
  loop.Post([&] { order.push_back("second"); });
  EXPECT_TRUE(order.empty());
  RunLoop(loop);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "still first", "second", "third"}));
}

TEST(QtEventLoopTest, TimerModelFiresWithItsCurrentIntervalWhileEnabled) {
  QtEventLoop loop;
  controls::Form form;
  // At 60 seconds this could not tick before the 10-second deadline, so three ticks need the new
  // interval.
  controls::Timer slow{&form, "slow", 60000};
  controls::Timer disabled{&form, "disabled", 1, false};
  int slowTicks = 0;
  int disabledTicks = 0;
  slow.OnTimer = [&] {
    // After the switch to 10 ms, a few ticks prove the new interval took effect.
    if (++slowTicks == 3) loop.Terminate();
  };
  disabled.OnTimer = [&] { ++disabledTicks; };
  loop.Attach(slow);
  loop.Attach(disabled);
  // Posted, so the interval changes after the timer is attached and while the loop runs.
  loop.Post([&] { slow.SetInterval(10); });
  RunLoop(loop);
  EXPECT_EQ(slowTicks, 3);
  EXPECT_EQ(disabledTicks, 0);
}

TEST(QtEventLoopTest, ErrorEscapingAPostedTaskGoesToTheTopLevelDisplay) {
  QtEventLoop loop;
  std::vector<std::string> shown;
  base::SetUncaughtErrorDisplay([&](const std::string& message) { shown.push_back(message); });
  loop.Post([] { throw std::runtime_error("Cannot open clipboard"); });
  // Runs only if the loop survives the error thrown by the task before it.
  loop.Post([&] { loop.Terminate(); });
  RunLoop(loop);
  // The display refers to the local shown, so it must be taken away before the test returns.
  base::SetUncaughtErrorDisplay(nullptr);
  EXPECT_EQ(shown, std::vector<std::string>{"Cannot open clipboard"});
}

}  // namespace

int main(int argc, char** argv) {
  // Qt's loop and timers need an application object, so it is made before the tests run and
  // outlives them.
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
