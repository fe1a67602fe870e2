#include "platform/linux/loop/SdEventLoop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <csignal>
#include <ostream>
#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FakeEventLoop.h"
#include "NotifySocket.h"
#include "base/Dispatch.h"

namespace {

using platform::EventLoop;
using platform::linux_backend::SdEventLoop;
using namespace std::chrono_literals;

class SdEventLoopTest : public ::testing::Test {
 protected:
  // Ends the loop after the deadline whatever the test did, so that a fault fails the
  // test instead of hanging it.
  int RunFor(EventLoop::Milliseconds deadline) {
    const base::Subscription stop = loop.StartTimer(deadline, [this] { loop.Terminate(99); });
    return loop.Run();
  }

  SdEventLoop loop;
  std::vector<std::string> events;
};

TEST_F(SdEventLoopTest, TimersFireInTheOrderTheyFallDueAndTheLoopEndsWithItsCode) {
  const auto late = loop.StartTimer(30ms, [this] {
    events.push_back("late");
    loop.Terminate(7);
  });
  const auto early = loop.StartTimer(10ms, [this] { events.push_back("early"); });
  base::Subscription stopped = loop.StartTimer(10ms, [this] { events.push_back("stopped"); });
  stopped.Reset();
  EXPECT_EQ(RunFor(5s), 7);
  EXPECT_EQ(events, (std::vector<std::string>{"early", "late"}));
}

TEST_F(SdEventLoopTest, RepeatingTimerRunsUntilItsHandleGoesEvenFromItsOwnCallback) {
  int ticks = 0;
  base::Subscription repeating;
  repeating = loop.StartRepeatingTimer(5ms, [&] {
    if (++ticks == 3) repeating.Reset();
  });
  const auto end = loop.StartTimer(100ms, [this] { loop.Terminate(0); });
  EXPECT_EQ(RunFor(5s), 0);
  EXPECT_EQ(ticks, 3);
}

// A callback holds the loop's thread for three and a half intervals: the repeating
// timer started just before misses three due times, fires once when the loop is free
// again, and then counts again from then instead of catching up on the missed ones.
TEST_F(SdEventLoopTest, ARepeatingTimerFiresOnceAfterAStallAndCountsAgainFromThen) {
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as the loop's timers
  constexpr auto kInterval = 50ms;
  std::vector<Clock::time_point> fired;
  Clock::time_point stallEnd;
  base::Subscription repeating;
  const auto stall = loop.StartTimer(0ms, [&] {
    repeating = loop.StartRepeatingTimer(kInterval, [&] {
      fired.push_back(Clock::now());
      if (fired.size() == 2) loop.Terminate(0);
    });
    std::this_thread::sleep_for(kInterval * 7 / 2);  // the stall itself
    stallEnd = Clock::now();
  });
  EXPECT_EQ(RunFor(5s), 0);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_GE(fired[0], stallEnd);
  EXPECT_GE(fired[1], stallEnd + kInterval) << "a missed due time fired late";
}

TEST_F(SdEventLoopTest, PostsFromAnotherThreadRunOnTheLoopInOrder) {
  const std::thread::id loopThread = std::this_thread::get_id();
  bool onLoopThread = true;
  std::thread poster([&] {
    for (int n = 0; n < 100; ++n) {
      loop.Post([&, n] {
        onLoopThread = onLoopThread && std::this_thread::get_id() == loopThread;
        events.push_back(std::to_string(n));
        if (n == 99) loop.Terminate(0);
      });
    }
  });
  EXPECT_EQ(RunFor(5s), 0);
  poster.join();
  ASSERT_EQ(events.size(), 100u);
  EXPECT_EQ(events.front(), "0");
  EXPECT_EQ(events.back(), "99");
  EXPECT_TRUE(onLoopThread);
}

TEST_F(SdEventLoopTest, SignalIsDeliveredOnTheLoop) {
  const auto watch = loop.WatchSignal(SIGUSR1, [this] {
    events.push_back("signal");
    loop.Terminate(0);
  });
  ASSERT_TRUE(watch);
  raise(SIGUSR1);  // blocked now: it waits for the loop instead of ending the process
  EXPECT_EQ(RunFor(5s), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"signal"}));
}

TEST_F(SdEventLoopTest, DescriptorWatchHearsDataAndTheHangUp) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const auto watch = loop.WatchDescriptor(ends[0], platform::kIoReadable, [&](unsigned ready) {
    char byte;
    const ssize_t count = read(ends[0], &byte, 1);
    if (count == 1) events.push_back(std::string("data ") + byte);
    if (ready & platform::kIoError) {
      events.push_back("hang-up");
      loop.Terminate(0);
    }
  });
  ASSERT_TRUE(watch);
  ASSERT_EQ(write(ends[1], "x", 1), 1);
  const auto hangUp = loop.StartTimer(10ms, [&] { close(ends[1]); });
  EXPECT_EQ(RunFor(5s), 0);
  close(ends[0]);
  EXPECT_EQ(events, (std::vector<std::string>{"data x", "hang-up"}));
}

TEST_F(SdEventLoopTest, AnErrorEscapingACallbackIsShownAndTheLoopGoesOn) {
  std::vector<std::string> shown;
  base::SetUncaughtErrorDisplay([&](const std::string& message) { shown.push_back(message); });
  const auto failing = loop.StartTimer(1ms, [] { throw std::runtime_error("Unable to write to KS.ini"); });
  const auto after = loop.StartTimer(20ms, [this] { loop.Terminate(3); });
  EXPECT_EQ(RunFor(5s), 3);
  base::SetUncaughtErrorDisplay(nullptr);
  EXPECT_EQ(shown, (std::vector<std::string>{"Unable to write to KS.ini"}));
}

// A coarse timer that falls due between two ticks of an exact one fires on the exact
// one's next wake-up, not at a moment of its own; alone, it still fires, at the latest
// one interval after it was due.
TEST_F(SdEventLoopTest, ACoarseTimerFiresOnTheNextWakeUpOfAnotherTimer) {
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> exactTicks;
  std::vector<Clock::time_point> coarseTicks;
  const auto exact = loop.StartRepeatingTimer(60ms, [&] { exactTicks.push_back(Clock::now()); });
  base::Subscription coarse;
  const auto startCoarse = loop.StartTimer(10ms, [&] {
    coarse = loop.StartRepeatingTimer(60ms, [&] { coarseTicks.push_back(Clock::now()); },
                                      platform::TimerPrecision::kCoarse);
  });
  const auto end = loop.StartTimer(400ms, [this] { loop.Terminate(0); });
  EXPECT_EQ(RunFor(5s), 0);
  ASSERT_GE(coarseTicks.size(), 4u);
  for (const Clock::time_point tick : coarseTicks) {
    // The exact tick of the same wake-up came just before; a wake-up of its own would be
    // some 50 ms after the exact tick.
    const auto before = std::upper_bound(exactTicks.begin(), exactTicks.end(), tick);
    ASSERT_NE(before, exactTicks.begin());
    EXPECT_LT(tick - *std::prev(before), 5ms);
  }
}

TEST_F(SdEventLoopTest, ACoarseTimerAloneStillFires) {
  int ticks = 0;
  const auto coarse = loop.StartRepeatingTimer(20ms, [&] { ++ticks; }, platform::TimerPrecision::kCoarse);
  const auto end = loop.StartTimer(300ms, [this] { loop.Terminate(0); });
  EXPECT_EQ(RunFor(5s), 0);
  // Due every 20 ms, it waits at most one interval more each time.
  EXPECT_GE(ticks, 300 / 40 - 1);
}

// A pump in another loop may be called while one of this loop's callbacks runs (a modal
// dialog's loop): it must neither recurse nor fail.
TEST_F(SdEventLoopTest, PumpingFromWithinACallbackDoesNothing) {
  int nested = 0;
  const auto outer = loop.StartTimer(1ms, [&] {
    loop.Post([&] { ++nested; });  // ready at once: a nested run would run it now
    loop.RunPending();
    events.push_back(nested == 0 ? "not nested" : "nested");
  });
  const auto end = loop.StartTimer(20ms, [this] { loop.Terminate(0); });
  EXPECT_EQ(RunFor(5s), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"not nested"}));
}

// The GUI ends the loop from Qt's own loop, outside any of this loop's callbacks: the
// pump must see the end at once, not when the next timer happens to fall due.
TEST_F(SdEventLoopTest, TerminateFromOutsideWakesThePump) {
  loop.RunPending();
  loop.Terminate(5);
  pollfd ready{loop.Descriptor(), POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 0), 1);
  loop.RunPending();
  EXPECT_TRUE(loop.Finished());
  EXPECT_EQ(loop.ExitCode(), 5);
}

// The fake loop of the window tests keeps the same promise after a jump of its clock:
// a repeating timer of 500 ms started at 0, the clock jumped, then a second run on.
struct JumpCase {
  std::string name;
  EventLoop::Milliseconds jump;
  std::vector<long> fired;  // fake milliseconds
};

void PrintTo(const JumpCase& jumpCase, std::ostream* out) { *out << jumpCase.name; }

class FakeEventLoopJumpTest : public ::testing::TestWithParam<JumpCase> {};

TEST_P(FakeEventLoopJumpTest, ARepeatingTimerFiresOnceAfterAJumpAndCountsAgainFromThen) {
  fakes::FakeEventLoop fake;
  std::vector<long> fired;
  const auto repeating = fake.StartRepeatingTimer(500ms, [&] { fired.push_back(fake.Now().count()); });
  fake.Jump(GetParam().jump);
  fake.Advance(1000ms);
  EXPECT_EQ(fired, GetParam().fired);
}

INSTANTIATE_TEST_SUITE_P(
    Jumps, FakeEventLoopJumpTest,
    ::testing::Values(JumpCase{"ShortOfTheFirstDueTime", 300ms, {500, 1000}},
                      // Late by less than an interval: the schedule is kept.
                      JumpCase{"PastOneDueTime", 700ms, {700, 1000, 1500}},
                      JumpCase{"OntoALaterDueTime", 1000ms, {1000, 1500, 2000}},
                      JumpCase{"PastSeveralDueTimes", 1750ms, {1750, 2250, 2750}}),
    [](const auto& info) { return info.param.name; });

TEST(FakeEventLoopTest, AfterAJumpEachTimerThatFellDueFiresOnceInTheOrderTheyFellDue) {
  fakes::FakeEventLoop fake;
  std::vector<std::string> fired;
  const auto once = fake.StartTimer(300ms, [&] { fired.push_back("once " + std::to_string(fake.Now().count())); });
  const auto repeating =
      fake.StartRepeatingTimer(200ms, [&] { fired.push_back("repeating " + std::to_string(fake.Now().count())); });
  fake.Jump(1000ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"repeating 1000", "once 1000"}));
}

// Under WatchdogSec= the loop itself pings the service manager, so the pings stop
// exactly when the loop stops turning: a hung program is restarted, a busy one is not.
// The loop is stalled on purpose by a task that waits for the test.
TEST(SdEventLoopKeepAliveTest, PingsFlowWhileTheLoopTurnsAndStopWhileItIsStalled) {
  constexpr auto kWatchdogPeriod = 200ms;
  NotifySocket manager;
  ASSERT_TRUE(manager.Bound());
  setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1);
  setenv("WATCHDOG_USEC", std::to_string(std::chrono::microseconds(kWatchdogPeriod).count()).c_str(), 1);
  setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
  SdEventLoop loop;  // reads the period now; each ping reads NOTIFY_SOCKET afresh
  unsetenv("WATCHDOG_USEC");
  unsetenv("WATCHDOG_PID");
  std::thread turning([&loop] { loop.Run(); });

  for (int ping = 0; ping < 3; ++ping) EXPECT_TRUE(manager.WaitFor("WATCHDOG=1", 10s)) << "ping " << ping;

  std::promise<void> stalled;
  std::promise<void> release;
  loop.Post([&] {
    stalled.set_value();
    release.get_future().wait();
  });
  stalled.get_future().wait();
  manager.Drain();  // what was sent before the stall began
  EXPECT_EQ(manager.Next(3 * kWatchdogPeriod), std::nullopt) << "a ping while the loop is stalled";

  release.set_value();
  EXPECT_TRUE(manager.WaitFor("WATCHDOG=1", 10s)) << "no ping once the loop turns again";
  loop.Post([&loop] { loop.Terminate(0); });
  turning.join();
  unsetenv("NOTIFY_SOCKET");
}

}  // namespace
