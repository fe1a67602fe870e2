/*
 * Drives a DisplayAdapterPresenceCheck by hand over a fake PCI tree and a fake event loop, and
 * counts the changes it reports. A case switches the check on, alters the tree, then moves the
 * loop's time on so that the looks happen. What the tree holds at the switch-on, or at a notice
 * raised by someone else, becomes the known state, and a look reports only a difference from it.
 * That makes the order of steps matter: the same drop counts before such a point as old news and
 * after it as a change.
 */
#include "platform/linux/pci/DisplayAdapterPresenceCheck.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "FakeEventLoop.h"
#include "FakePciTree.h"
#include "ManualNotices.h"

namespace {

using fakes::FakePciTree;
using platform::linux_backend::DisplayAdapterPresenceCheck;
using namespace std::chrono_literals;

// The tree is filled in the constructor's body, after the check has been built, so the check must
// take its first look at the switch-on and not when it is made. Two of the four functions have
// base class 0x03: 01:00.0, with the fake's default IDs, and 02:00.0.
struct Fixture {
  Fixture() {
    tree.Add({"0000:00:14.0", 0x0c0330, 0x8086, 0xa36d});
    tree.Add({"0000:01:00.0"});
    tree.Add({"0000:02:00.0", 0x030200, 0x10de, 0x1b81});
    tree.Add({"0000:03:00.0", 0x020000, 0x8086, 0x1533});
  }
  FakePciTree tree;
  fakes::FakeEventLoop loop;
  ManualNotices notices;
  int changes = 0;
  // Declared last, so that the loop, the notices and the counter it refers to exist before it and
  // outlive it. The callback holds this, so a Fixture must stay where it was made.
  DisplayAdapterPresenceCheck check{loop, notices, [this] { ++changes; }};
};

struct CheckCase {
  // Becomes part of the test's name, where gtest takes only letters, digits and underscores.
  std::string name;
  std::function<void(Fixture&)> act;  // after the check is switched on
  int changes;                        // over three checks
};

class PresenceCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(PresenceCheckTest, RaisesANoticeOnlyWhenAnAdapterCameOrWent) {
  Fixture f;
  f.check.SetEnabled(true);
  GetParam().act(f);
  // Three looks and not one: a drop must be reported once and then be known. A check that forgot
  // to store what it saw would give 3 for AdapterDropped.
  f.loop.Advance(3 * DisplayAdapterPresenceCheck::kCheckInterval);
  EXPECT_EQ(f.changes, GetParam().changes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PresenceCheckTest,
    ::testing::Values(
        CheckCase{"NoChange", [](Fixture&) {}, 0},
        CheckCase{"AdapterDropped", [](Fixture& f) { f.tree.Drop("0000:01:00.0"); }, 1},
        CheckCase{"TwoDroppedAtOnce",
                  [](Fixture& f) {
                    // Both go between two looks, and one look reports one change however many
                    // adapters it misses.
                    f.tree.Drop("0000:01:00.0");
                    f.tree.Drop("0000:02:00.0");
                  },
                  1},
        CheckCase{"DroppedThenBack",
                  [](Fixture& f) {
                    f.tree.Drop("0000:01:00.0");
                    // This look counts the drop as the first change; the return is then the
                    // second, found at the next look.
                    f.loop.Advance(DisplayAdapterPresenceCheck::kCheckInterval);
                    f.tree.Remove("0000:01:00.0");
                    f.tree.Add({"0000:01:00.0"});
                  },
                  2},
        CheckCase{"OtherFunctionDropped", [](Fixture& f) { f.tree.Drop("0000:03:00.0"); }, 0},
        CheckCase{"DropSeenByANotice",
                  [](Fixture& f) {
                    f.tree.Drop("0000:01:00.0");
                    // The notice makes the check take in the new state, so its own looks find
                    // nothing left to tell.
                    f.notices.Raise();
                  },
                  0},
        CheckCase{"DisabledThenDropped",
                  [](Fixture& f) {
                    f.check.SetEnabled(false);
                    f.tree.Drop("0000:01:00.0");
                  },
                  0},
        CheckCase{"DroppedWhileDisabledThenEnabled",
                  [](Fixture& f) {
                    f.check.SetEnabled(false);
                    f.tree.Drop("0000:01:00.0");
                    // Switching on starts from the tree as it is now, without the dropped adapter.
                    f.check.SetEnabled(true);
                  },
                  0},
        // A GPU in D3cold: the kernel would wake it for a read, which would give its
        // vendor ID again; a fake that reads all ones shows that no read was made.
        CheckCase{"AsleepThenReadingAllOnes",
                  [](Fixture& f) {
                    f.tree.SetRuntimeStatus("0000:01:00.0", "suspended");
                    f.tree.Drop("0000:01:00.0");
                  },
                  0},
        CheckCase{"AwakeAgainAndOffTheBus",
                  [](Fixture& f) {
                    f.tree.SetRuntimeStatus("0000:01:00.0", "suspended");
                    f.tree.Drop("0000:01:00.0");
                    // The look here finds the adapter suspended and counts it as present. Once it
                    // is active, the next look reads all ones: 0 changes, then 1.
                    f.loop.Advance(DisplayAdapterPresenceCheck::kCheckInterval);
                    f.tree.SetRuntimeStatus("0000:01:00.0", "active");
                  },
                  1},
        CheckCase{"SuspendingIsNotAsleep",
                  [](Fixture& f) {
                    // Only the suspended status spares an adapter the read; one still on its way
                    // there is read.
                    f.tree.SetRuntimeStatus("0000:01:00.0", "suspending");
                    f.tree.Drop("0000:01:00.0");
                  },
                  1},
        CheckCase{"AddedAfterANoticeThenDropped",
                  [](Fixture& f) {
                    f.tree.Add({"0000:04:00.0"});
                    // The notice brings 04:00.0 into the known state without a change being
                    // counted, so the one expected is its drop.
                    f.notices.Raise();
                    f.tree.Drop("0000:04:00.0");
                  },
                  1}),
    [](const auto& info) { return info.param.name; });

TEST(PresenceCheckTimingTest, LooksEveryFiveSecondsAndOnlyWhileOn) {
  Fixture f;
  EXPECT_TRUE(f.loop.RepeatingIntervals().empty());
  f.check.SetEnabled(true);
  // A second switch-on must not start a second timer, hence the single interval expected below.
  f.check.SetEnabled(true);
  EXPECT_EQ(f.loop.RepeatingIntervals(), std::vector<platform::EventLoop::Milliseconds>{5000ms});
  f.tree.Drop("0000:02:00.0");
  f.loop.Advance(4999ms);
  EXPECT_EQ(f.changes, 0);
  f.loop.Advance(1ms);
  EXPECT_EQ(f.changes, 1);
  f.check.SetEnabled(false);
  EXPECT_TRUE(f.loop.RepeatingIntervals().empty());
}

// Reading the configuration space of a GPU asleep wakes it: the check must not even
// open it, at the switch-on nor at its looks.
TEST(PresenceCheckSleepTest, NeverOpensTheConfigurationOfAnAdapterAsleep) {
  Fixture f;
  f.tree.SetRuntimeStatus("0000:02:00.0", "suspended");
  // Non-blocking, so that a read with no event waiting fails at once, which is the result hoped
  // for below, instead of hanging the test.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, f.tree.ConfigOf("0000:02:00.0").c_str(), IN_OPEN | IN_ACCESS), 0);
  // The watch is already in place, so an open made by the switch-on itself would be caught too.
  f.check.SetEnabled(true);
  f.loop.Advance(3 * DisplayAdapterPresenceCheck::kCheckInterval);
  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the sleeping adapter's config was opened";
  // The one awake beside it is looked at all the same.
  ASSERT_GE(inotify_add_watch(watch, f.tree.ConfigOf("0000:01:00.0").c_str(), IN_OPEN), 0);
  f.loop.Advance(DisplayAdapterPresenceCheck::kCheckInterval);
  // Also proves the silence above: an open of a config file does reach this watch.
  EXPECT_GT(read(watch, events, sizeof events), 0);
  close(watch);
}

}  // namespace
