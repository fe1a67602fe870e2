// The GUI front while its X server is stopped (SIGSTOP) and another HID device is
// plugged or unplugged: the program gives back and takes again every device it holds, and the
// window's change of presence holds its thread in the toolkit, in the middle of that.
// The watchdog it was feeding must stay fed all the same, by its writer, and a second
// watchdog it has never fed gets no heartbeat behind its back. Need root, /dev/fuse
// and Xvfb.

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "HeartbeatPeriods.h"
#include "GuiOnStoppableDisplay.h"

namespace {

using namespace std::chrono_literals;

// Twenty periods of the heartbeat: long enough to show a gap, far short of the writer's
// 60 s bound.
constexpr std::size_t kHeartbeatsWhileFrozen = 20;

struct PlugCase {
  std::string name;
  std::vector<std::string> plugged;  // the emulator's plug options
  bool pluggedIsWatchdog;
  // The new node takes a number below the watchdog's, so that it comes first in the list.
  bool pluggedComesFirst;
  // The other device is there from the start, after the watchdog, and goes while frozen.
  bool unplugged = false;
};

void PrintTo(const PlugCase& c, std::ostream* out) { *out << c.name; }

class DisplayStallReplugTest : public e2e::GuiOnStoppableDisplay<::testing::TestWithParam<PlugCase>> {
 protected:
  void SetUp() override {
    GuiOnStoppableDisplay::SetUp();
    if (IsSkipped()) return;
    // The kernel gives the lowest free number: a node unplugged before the start leaves
    // a number below the watchdog's for the one plugged later.
    const std::optional<std::string> placeholder =
        GetParam().pluggedComesFirst ? std::optional(Ctl().Plug({}).node) : std::nullopt;
    watchdog_ = Ctl().Plug({}).node;
    if (placeholder) Ctl().Unplug(*placeholder);
    if (GetParam().unplugged) other_ = Ctl().Plug(GetParam().plugged).node;
    ASSERT_NO_FATAL_FAILURE(StartFeeding(watchdog_));
  }

  std::string watchdog_;
  std::string other_;
};

TEST_P(DisplayStallReplugTest, TheFedWatchdogStaysFedThroughAChangeOfDevicesWhileTheXServerIsStopped) {
  const std::uint64_t from = NextSeq();
  display_->Freeze();
  if (GetParam().unplugged) Ctl().Unplug(other_);
  const std::string plugged = GetParam().unplugged ? other_ : Ctl().Plug(GetParam().plugged).node;
  if (GetParam().pluggedComesFirst) {
    ASSERT_LT(plugged, watchdog_) << "the plugged node does not come first";
  }

  std::vector<emulator::LoggedWrite> fed;
  const bool fedOn = e2e::WaitUntil([&] {
    fed = e2e::WritesTo(Ctl().Log(from), watchdog_);
    return e2e::PeriodsOf(fed).heartbeats >= kHeartbeatsWhileFrozen;
  });
  const std::vector<emulator::LoggedWrite> toPlugged = e2e::WritesTo(Ctl().Log(from), plugged);
  ASSERT_TRUE(program_->Running()) << Errors();
  EXPECT_NE(Errors().find(e2e::kStandInStarts), std::string::npos) << "the GUI thread did not wait: " << Errors();
  EXPECT_TRUE(fedOn) << "heartbeats since the plug: " << e2e::PeriodsOf(fed).heartbeats << "\n" << Errors();
  EXPECT_LE(e2e::PeriodsOf(fed).longest, e2e::kLongestFairPeriod) << Errors();
  if (GetParam().pluggedIsWatchdog && !GetParam().unplugged) {
    EXPECT_EQ(e2e::PeriodsOf(toPlugged).heartbeats, 0u) << "a watchdog the program never fed was fed";
  }

  display_->Thaw();
  EXPECT_EQ(program_->Terminate(), 0) << Errors();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DisplayStallReplugTest,
    ::testing::Values(PlugCase{"MouseAfterTheWatchdog", {"product=USB Optical Mouse", "firmware=0", "out=0", "in=4"}, false, false},
                      PlugCase{"MouseBeforeTheWatchdog", {"product=USB Optical Mouse", "firmware=0", "out=0", "in=4"}, false, true},
                      PlugCase{"SecondWatchdogAfterIt", {}, true, false},
                      PlugCase{"SecondWatchdogBeforeIt", {}, true, true},
                      PlugCase{"MouseUnplugged", {"product=USB Optical Mouse", "firmware=0", "out=0", "in=4"}, false, false, true},
                      PlugCase{"SecondWatchdogUnplugged", {}, true, false, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
