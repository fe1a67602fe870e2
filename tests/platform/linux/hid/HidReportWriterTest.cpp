// The writer thread of one device, against a device in memory that the test can hold
// in its write, with a short stand-in timing so that the stand-in shows in moments.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "WatchdogCodes.h"
#include "platform/linux/hid/HidReportWriter.h"

namespace {

using platform::WriteOutcome;
using platform::linux_backend::HidReportWriter;
using platform::linux_backend::StandInTiming;
using platform::linux_backend::StandInTurn;
using Report = HidReportWriter::Report;
using namespace std::chrono_literals;
using namespace watchdog_codes;

constexpr auto kDeadline = 20s;
const StandInTiming kQuickStandIn{.period = 20ms, .lateness = 10ms, .bound = 300ms};

// A device that records each report and can be held in its write until released.
class SlowDevice {
 public:
  int Write(const Report& report) {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    reports_.push_back(report);
    changed_.notify_all();
    return error_;
  }
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  void Fail(int error) {
    std::lock_guard lock(mutex_);
    error_ = error;
  }
  // Waits until that many writes have begun.
  bool AwaitEntered(std::size_t writes) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return entered_ >= writes; });
  }
  bool AwaitReports(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return reports_.size() >= count; });
  }
  std::vector<Report> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int error_ = 0;
  std::size_t entered_ = 0;
  std::vector<Report> reports_;
};

StandInTurn NewTurn() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

struct WriterTest : ::testing::Test {
  SlowDevice device;
  StandInTurn turn = NewTurn();
  std::unique_ptr<HidReportWriter> writer = MakeWriter(device, kQuickStandIn);

  std::unique_ptr<HidReportWriter> MakeWriter(SlowDevice& to, StandInTiming timing) {
    return std::make_unique<HidReportWriter>("test", [&to](const Report& report) { return to.Write(report); },
                                             turn, timing);
  }
};

const Report kCommandA = Frame(kSoundOnCommand);
const Report kCommandB = Frame(kSoundOffCommand);
const Report kOldHeartbeat = Frame(kHeartbeat, {0, 24, 3, 15, 10, 4});
const Report kNewHeartbeat = Frame(kHeartbeat, {0, 24, 3, 15, 10, 5});
const Report kStandIn = Frame(kHeldHeartbeat, {kHoldMarker, 24, 3, 15, 10, 6});

HidReportWriter::Report StandIn() { return kStandIn; }

// While the device holds a write, the reports behind it wait in order; a newer
// heartbeat takes the place of the one not yet written, and no command is lost.
TEST_F(WriterTest, ReportsKeepTheirOrderAndAWaitingHeartbeatGivesWay) {
  writer = MakeWriter(device, {});
  device.Hold();
  writer->Command(kCommandA);
  ASSERT_TRUE(device.AwaitEntered(1));
  writer->Heartbeat(kOldHeartbeat, StandIn);
  writer->Command(kCommandB);
  writer->Heartbeat(kNewHeartbeat, StandIn);
  EXPECT_EQ(writer->AwaitWrites(0ms).status, WriteOutcome::Status::Pending);
  device.Release();
  EXPECT_EQ(writer->AwaitWrites(kDeadline).status, WriteOutcome::Status::Written);
  EXPECT_EQ(device.Reports(), (std::vector<Report>{kCommandA, kCommandB, kNewHeartbeat}));
}

struct OutcomeCase {
  std::string name;
  int error;
  WriteOutcome::Status status;
};

class WriteOutcomeTest : public WriterTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(WriteOutcomeTest, TheLastWriteTellsWhatBecameOfIt) {
  device.Fail(GetParam().error);
  writer->Command(kCommandA);
  const WriteOutcome outcome = writer->AwaitWrites(kDeadline);
  EXPECT_EQ(outcome.status, GetParam().status);
  EXPECT_EQ(outcome.error, GetParam().error);
  EXPECT_EQ(platform::WriteOutcomeReason(outcome).empty(), GetParam().error == 0);
}

INSTANTIATE_TEST_SUITE_P(Results, WriteOutcomeTest,
                         ::testing::Values(OutcomeCase{"Taken", 0, WriteOutcome::Status::Written},
                                           OutcomeCase{"Failed", EIO, WriteOutcome::Status::Failed},
                                           OutcomeCase{"TimedOut", ETIMEDOUT, WriteOutcome::Status::Failed}),
                         [](const auto& info) { return info.param.name; });

// With no heartbeat of the program's own, the writer sends what the program gave it
// for that, every period, until the bound; then it stops for good.
TEST_F(WriterTest, StandsInForALateHeartbeatUntilItsBound) {
  writer->Heartbeat(kOldHeartbeat, StandIn);
  ASSERT_TRUE(device.AwaitReports(4));
  const std::vector<Report> early = device.Reports();
  EXPECT_EQ(early.front(), kOldHeartbeat);
  for (std::size_t i = 1; i < early.size(); ++i) EXPECT_EQ(early[i], kStandIn);

  // Past its bound it waits for work with no deadline: a command still goes through,
  // and after it nothing but the command.
  std::this_thread::sleep_for(kQuickStandIn.bound + kQuickStandIn.period * 4);
  const std::size_t atBound = device.Reports().size();
  EXPECT_LE(atBound, 1 + (kQuickStandIn.bound / kQuickStandIn.period) + 1);
  writer->Command(kCommandA);
  ASSERT_EQ(writer->AwaitWrites(kDeadline).status, WriteOutcome::Status::Written);
  EXPECT_EQ(device.Reports().size(), atBound + 1);
  EXPECT_EQ(device.Reports().back(), kCommandA);
}

struct NoStandInCase {
  std::string name;
  std::function<void(WriterTest&)> after;  // what follows the program's heartbeat
};

class NoStandInTest : public WriterTest, public ::testing::WithParamInterface<NoStandInCase> {};

// Once the program has told the watchdog it is fed no more, or gave the device back,
// or feeds another watchdog, nobody stands in: after four periods the device has had
// the heartbeat and the test's marker command, and nothing else.
TEST_P(NoStandInTest, NobodyStandsInForADeviceTheProgramLetGo) {
  writer->Heartbeat(kOldHeartbeat, StandIn);
  GetParam().after(*this);
  std::this_thread::sleep_for(kQuickStandIn.period * 4);
  writer->Command(kCommandB);
  writer->AwaitWrites(kDeadline);
  EXPECT_EQ(device.Reports(), (std::vector<Report>{kOldHeartbeat, kCommandB}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoStandInTest,
    ::testing::Values(NoStandInCase{"StoppedStandingIn", [](WriterTest& t) { t.writer->StopStandingIn(); }},
                      NoStandInCase{"AnotherWatchdogFed",
                                    [](WriterTest& t) {
                                      SlowDevice other;
                                      auto otherWriter = t.MakeWriter(other, {});
                                      otherWriter->Heartbeat(kNewHeartbeat, StandIn);
                                    }}),
    [](const auto& info) { return info.param.name; });

// The process's tally counts the heartbeats the device took, its own stand-ins among
// them, and every write that failed, of any report.
TEST_F(WriterTest, TheTallyCountsHeartbeatsTakenStandInsAndFailedWrites) {
  const platform::WriteTally& tally = platform::linux_backend::ReportWriteTally();
  const auto heartbeats = tally.heartbeats.load();
  const auto standIns = tally.standInHeartbeats.load();
  const auto errors = tally.writeErrors.load();
  const auto before = std::chrono::system_clock::now();
  writer = MakeWriter(device, {});
  writer->Command(kCommandA);
  writer->Heartbeat(kOldHeartbeat, StandIn);
  ASSERT_EQ(writer->AwaitWrites(kDeadline).status, WriteOutcome::Status::Written);
  EXPECT_EQ(tally.heartbeats.load(), heartbeats + 1);
  EXPECT_EQ(tally.writeErrors.load(), errors);
  const auto taken = std::chrono::system_clock::time_point(std::chrono::milliseconds(tally.lastHeartbeatUnixMs.load()));
  EXPECT_GE(taken, std::chrono::time_point_cast<std::chrono::milliseconds>(before));
  EXPECT_LE(taken, std::chrono::system_clock::now());

  device.Fail(EIO);
  writer->Command(kCommandB);
  writer->Heartbeat(kNewHeartbeat, StandIn);
  writer->AwaitWrites(kDeadline);
  writer.reset();
  EXPECT_EQ(tally.heartbeats.load(), heartbeats + 1);
  EXPECT_EQ(tally.writeErrors.load(), errors + 2);
  EXPECT_EQ(tally.standInHeartbeats.load(), standIns);

  device.Fail(0);
  SlowDevice standingIn;
  writer = MakeWriter(standingIn, kQuickStandIn);
  writer->Heartbeat(kOldHeartbeat, StandIn);
  ASSERT_TRUE(standingIn.AwaitReports(4));
  writer.reset();
  const auto written = standingIn.Reports().size();
  EXPECT_EQ(tally.heartbeats.load(), heartbeats + 1 + written);
  EXPECT_EQ(tally.standInHeartbeats.load(), standIns + written - 1);
}

// A writer held in a write by its device does not hold up the thread that lets it go.
TEST_F(WriterTest, LettingGoOfAStalledDeviceWaitsForNothing) {
  device.Hold();
  writer->Command(kCommandA);
  writer->Command(kCommandB);
  ASSERT_TRUE(device.AwaitEntered(1));
  const auto before = std::chrono::steady_clock::now();
  writer.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  device.Release();
  // The commands handed over before are still written, by the retired thread.
  EXPECT_TRUE(device.AwaitReports(2));
}

}  // namespace
