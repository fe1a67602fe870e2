// The real program, headless, against the emulator: what reaches the devices, and when.
// Each test runs with both executables: kestruned, and kestrune, which becomes it when
// there is no display. Needs root and /dev/fuse.

#include <time.h>

#include <algorithm>
#include <memory>

#include "WithEmulator.h"

namespace {
using emulator::LoggedWrite;
using namespace std::chrono_literals;

// Heartbeats a watchdog gets before a test looks for writes that should not have come:
// by then the program has long handled what happened before them.
constexpr std::size_t kHeartbeatsToWait = 4;
// Long enough for a few heartbeats that fail.
constexpr auto kQuietWindow = 1200ms;

// A boot-protocol mouse: buttons, X, Y and wheel in, nothing out.
constexpr char kMouseDescriptor[] =
    "05010902a1010901a1000509190129031500250195037501810295017505810105010930093109381581257f750895038106c0c0";

struct LocalMinute {
  int year, month, day, hour, minute;
  bool operator==(const LocalMinute&) const = default;
};

LocalMinute LocalAt(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  return {(local.tm_year + 1900 + 48) % 256, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

// The wall-clock second at which a write logged on the monotonic clock arrived.
time_t WallTimeOf(std::uint64_t monotonicNs) {
  const std::uint64_t nowMono = emulator::MonotonicNs();
  const auto ago = std::chrono::nanoseconds(nowMono > monotonicNs ? nowMono - monotonicNs : 0);
  return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() -
                                              std::chrono::duration_cast<std::chrono::system_clock::duration>(ago));
}

class ProgramTest : public e2e::WithEmulator<::testing::TestWithParam<const char*>> {
 protected:
  // Once it is ready, a device plugged is found through the device-change notices, as
  // on a real machine.
  void StartProgram() {
    program_ = home_->Start("first", GetParam());
    ASSERT_TRUE(home_->WaitForLine("first", "ready", e2e::kDeadline)) << home_->Errors("first");
    ASSERT_TRUE(program_->Running()) << home_->Errors("first");
  }

  std::vector<LoggedWrite> Log(std::uint64_t from = 0) { return Ctl().Log(from); }

  // First contact: the settings request, the statistics request and a heartbeat, in
  // that order, each of the given length. Byte 0 is the report ID: 0 for a device
  // without IDs; with IDs the backend chooses which one.
  void ExpectFirstContact(const std::vector<LoggedWrite>& writes, std::size_t length, bool reportIds = false) {
    ASSERT_GE(writes.size(), 3u);
    EXPECT_TRUE(e2e::HasCode(writes[0], e2e::kSettingsRequest));
    EXPECT_TRUE(e2e::HasCode(writes[1], e2e::kStatisticsRequest));
    EXPECT_TRUE(e2e::IsHeartbeat(writes[2]));
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(writes[i].bytes.size(), length);
      if (!reportIds) {
        EXPECT_EQ(writes[i].bytes[0], 0);
      }
    }
  }

};

TEST_P(ProgramTest, AWatchdogGetsRequestsThenHeartbeatsWithTheLocalTime) {
  StartProgram();
  const auto plugged = Ctl().Plug({});
  auto writes = WaitForWrites(plugged.node, 3);
  ExpectFirstContact(writes, 65);

  // Heartbeats only from then on, each with the local time and no hold marker. How
  // soon and how regularly they come, bench/ measures.
  writes = WaitForWrites(plugged.node, 3 + 4);
  for (std::size_t i = 2; i < writes.size(); ++i) {
    const LoggedWrite& write = writes[i];
    SCOPED_TRACE(i);
    ASSERT_TRUE(e2e::IsHeartbeat(write));
    ASSERT_EQ(write.bytes.size(), 65u);
    EXPECT_EQ(write.bytes[3], 0);  // no hold marker
    EXPECT_EQ(write.bytes[4], 0);
    const time_t wall = WallTimeOf(write.monotonicNs);
    const LocalMinute sent{write.bytes[5], write.bytes[6], write.bytes[7], write.bytes[8], write.bytes[9]};
    // Either side of a minute boundary, and the clock conversion's own slack.
    EXPECT_TRUE(sent == LocalAt(wall) || sent == LocalAt(wall - 5) || sent == LocalAt(wall + 5));
    EXPECT_TRUE(std::all_of(write.bytes.begin() + 10, write.bytes.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST_P(ProgramTest, OtherHidDevicesAreNeverWrittenTo) {
  const std::vector<std::vector<std::string>> others = {
      {"product=USB Optical Mouse", "manufacturer=Logi", "in=4", "out=0", "firmware=0",
       std::string("descriptor=") + kMouseDescriptor},
      {"product=USB Keyboard", "in=8", "out=2", "firmware=0"},
      {"product=hid kestrune"},
      {"product=HID KESTRUNE "},
      {"product=HID KESTRUNE2"},
  };
  StartProgram();
  std::vector<std::string> otherNodes;
  for (const auto& options : others) otherNodes.push_back(Ctl().Plug(options).node);
  // The watchdog plugged last: once it has had a few heartbeats, every device before
  // it has long been seen.
  const auto watchdog = Ctl().Plug({});
  ExpectFirstContact(WaitForWrites(watchdog.node, 3 + kHeartbeatsToWait), 65);

  for (const std::string& node : otherNodes) EXPECT_TRUE(e2e::WritesTo(Log(), node).empty()) << node;
  EXPECT_FALSE(e2e::WritesTo(Log(), watchdog.node).empty());
}

TEST_P(ProgramTest, TheProductStringOfADeviceOffUsbIsItsHidName) {
  StartProgram();
  // A USB device without a product string is no watchdog, whatever its HID name says.
  const auto nameless = Ctl().Plug({"product=", "name=HID KESTRUNE"});
  const auto offUsb = Ctl().Plug({"bus=uhid", "name=HID KESTRUNE"});
  ExpectFirstContact(WaitForWrites(offUsb.node, 3 + kHeartbeatsToWait), 65);
  EXPECT_TRUE(e2e::WritesTo(Log(), nameless.node).empty());
}

TEST_P(ProgramTest, AfterUnplugNothingIsWrittenAndTheProgramGoesOn) {
  StartProgram();
  const auto first = Ctl().Plug({});
  WaitForWrites(first.node, 4);
  Ctl().Unplug(first.node);
  const std::uint64_t unplugged = emulator::MonotonicNs();
  // Plugged again, the device is taken up afresh; by the time it has had a few
  // heartbeats, a write to the gone one would have come long ago.
  const std::uint64_t from = NextSeq();
  const auto again = Ctl().Plug({});
  ExpectFirstContact(WaitForWrites(again.node, 3 + kHeartbeatsToWait, from), 65);
  ASSERT_TRUE(program_->Running()) << home_->Errors("first");
  for (const LoggedWrite& write : Log()) {
    EXPECT_FALSE(write.monotonicNs > unplugged && write.monotonicNs < again.monotonicNs) << write.seq;
  }
}

TEST_P(ProgramTest, OfTwoWatchdogsOnlyTheFirstListedIsWrittenTo) {
  StartProgram();
  const auto first = Ctl().Plug({});
  const auto second = Ctl().Plug({});
  ASSERT_LT(first.node, second.node);
  // It is listed first both alone and beside the second, whichever scan saw what.
  WaitForWrites(first.node, 3 + kHeartbeatsToWait);
  EXPECT_TRUE(e2e::WritesTo(Log(), second.node).empty());

  // Once the first is gone, the second is the first listed.
  const std::uint64_t from = Log().back().seq + 1;
  Ctl().Unplug(first.node);
  ExpectFirstContact(WaitForWrites(second.node, 3, from), 65);
}

TEST_P(ProgramTest, ReportsAreSizedByTheDevicesDescriptor) {
  struct Case {
    std::vector<std::string> options;
    std::size_t length;  // the longest output report plus its ID byte
    bool reportIds;
  };
  const std::vector<Case> cases = {
      {{"out=8"}, 8, false},
      {{"ids=1", "out=9"}, 9, true},
      {{"ids=1", "out=33", "in=32"}, 33, true},
  };
  StartProgram();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::uint64_t from = Log().empty() ? 0 : Log().back().seq + 1;
    const auto device = Ctl().Plug(c.options);
    const auto writes = WaitForWrites(device.node, 4, from);
    ExpectFirstContact(writes, c.length, c.reportIds);
    EXPECT_EQ(writes[3].bytes.size(), c.length);
    Ctl().Unplug(device.node);
  }
}

TEST_P(ProgramTest, ASecondStartSaysSoAndLeavesTheFirstRunning) {
  StartProgram();
  const auto watchdog = Ctl().Plug({});
  WaitForWrites(watchdog.node, 3);

  const auto second = home_->Start("second", GetParam());
  const auto code = second->WaitExit(e2e::kDeadline);
  ASSERT_TRUE(code.has_value()) << "the second instance kept running";
  EXPECT_EQ(*code, 0);
  EXPECT_NE(home_->Errors("second").find("Программа уже запущена"), std::string::npos) << home_->Errors("second");

  ASSERT_TRUE(program_->Running());
  const std::uint64_t from = Log().back().seq + 1;
  const auto later = WaitForWrites(watchdog.node, 1, from);
  ASSERT_FALSE(later.empty());
  EXPECT_TRUE(e2e::IsHeartbeat(later[0]));
}

// Writes stay silent to the user, but the log says once when they start failing, with
// the error, and once when they work again.
TEST_P(ProgramTest, FailingWritesAreLoggedOnceAndTheirRecoveryToo) {
  StartProgram();
  const auto watchdog = Ctl().Plug({});
  WaitForWrites(watchdog.node, 4);
  const std::string node = (emulator_->DevRoot() / watchdog.node).string() + " (HID KESTRUNE)";
  Ctl().Call({"writes", watchdog.node, "fail"});
  ASSERT_TRUE(home_->WaitForLine("first", node + ": writes fail: Input/output error", e2e::kDeadline))
      << home_->Errors("first");
  std::this_thread::sleep_for(kQuietWindow);  // heartbeats that fail as well, unlogged
  Ctl().Call({"writes", watchdog.node, "work"});
  ASSERT_TRUE(home_->WaitForLine("first", node + ": writes work again", e2e::kDeadline)) << home_->Errors("first");

  const std::string errors = home_->Errors("first");
  const auto first = errors.find(": writes fail");
  EXPECT_EQ(errors.find(": writes fail", first + 1), std::string::npos) << errors;
  EXPECT_TRUE(program_->Running());
}

INSTANTIATE_TEST_SUITE_P(Executables, ProgramTest, ::testing::Values("kestruned", "kestrune"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
