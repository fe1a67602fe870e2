#include "controls/TimerDriver.h"

#include <gtest/gtest.h>

#include <vector>

#include "FakeEventLoop.h"

namespace {

using namespace std::chrono_literals;

class TimerDriverTest : public ::testing::Test {
 protected:
  TimerDriverTest() {
    timer.OnTimer = [this] { fired.push_back(loop.Now().count()); };
  }

  fakes::FakeEventLoop loop;
  controls::Form form;
  controls::Timer timer{&form, "Timer1", 500};
  std::vector<long> fired;  // fake milliseconds at which OnTimer ran
};

TEST_F(TimerDriverTest, FiresEveryIntervalWhileEnabledAndStopsWithItsHandle) {
  base::Subscription drive = controls::DriveTimer(loop, timer);
  loop.Advance(1600ms);
  EXPECT_EQ(fired, (std::vector<long>{500, 1000, 1500}));

  timer.SetEnabled(false);
  loop.Advance(1000ms);
  timer.SetEnabled(true);  // counts afresh from now, 2600
  loop.Advance(600ms);
  EXPECT_EQ(fired, (std::vector<long>{500, 1000, 1500, 3100}));

  drive.Reset();
  loop.Advance(2000ms);
  EXPECT_EQ(fired.size(), 4u);
}

// The heartbeat's first tick: the handler shortens the interval for one tick and sets
// it back from within its own callback.
TEST_F(TimerDriverTest, AnIntervalChangedFromItsOwnHandlerStartsTheCountAfresh) {
  timer.OnTimer = [this] {
    fired.push_back(loop.Now().count());
    timer.SetInterval(timer.Interval() == 10 ? 500 : 10);
  };
  const base::Subscription drive = controls::DriveTimer(loop, timer);
  loop.Advance(1100ms);
  EXPECT_EQ(fired, (std::vector<long>{500, 510, 1010, 1020}));
}

// Made coarse or exact, the timer keeps its count: the loop's timer is swapped at the
// next tick, from where the count goes on.
TEST_F(TimerDriverTest, APrecisionChangeTakesEffectAtTheNextTickAndKeepsTheCount) {
  using platform::TimerPrecision;
  const base::Subscription drive = controls::DriveTimer(loop, timer);
  EXPECT_EQ(loop.RepeatingPrecisions(), std::vector<TimerPrecision>{TimerPrecision::kExact});
  loop.Advance(300ms);
  timer.SetCoarse(true);
  EXPECT_EQ(loop.RepeatingPrecisions(), std::vector<TimerPrecision>{TimerPrecision::kExact});
  loop.Advance(300ms);
  EXPECT_EQ(loop.RepeatingPrecisions(), std::vector<TimerPrecision>{TimerPrecision::kCoarse});
  timer.SetCoarse(false);
  loop.Advance(1000ms);
  EXPECT_EQ(loop.RepeatingPrecisions(), std::vector<TimerPrecision>{TimerPrecision::kExact});
  EXPECT_EQ(fired, (std::vector<long>{500, 1000, 1500}));
}

TEST_F(TimerDriverTest, ACoarseTimerStartsCoarse) {
  timer.SetCoarse(true);
  const base::Subscription drive = controls::DriveTimer(loop, timer);
  EXPECT_EQ(loop.RepeatingPrecisions(), std::vector<platform::TimerPrecision>{platform::TimerPrecision::kCoarse});
}

TEST_F(TimerDriverTest, ChangesOtherThanIntervalAndEnabledLeaveTheCountAlone) {
  const base::Subscription drive = controls::DriveTimer(loop, timer);
  loop.Advance(300ms);
  timer.SetCaption("other");
  timer.SetInterval(500);
  loop.Advance(300ms);
  EXPECT_EQ(fired, (std::vector<long>{500}));
}

}  // namespace
