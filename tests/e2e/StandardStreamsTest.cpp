// The program's standard descriptors as a service manager or a shell may leave them:
// closed at start, or standard error a pipe that nobody reads. Neither may stop the
// heartbeat. Both fronts where the front matters; the GUI front under an X server of
// the test's own. Needs root and /dev/fuse, and Xvfb for the GUI front.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "HeartbeatPeriods.h"
#include "OnEitherFront.h"
#include "StandardErrorCapture.h"

namespace {

namespace fs = std::filesystem;
using emulator::ChildProcess;

constexpr std::size_t kHeartbeatsToWatch = 4;

// Under the GUI front (kestrune, with an X server) or the headless one.
class StandardStreamsTest : public e2e::OnEitherFront {};

std::string DescriptorTarget(pid_t pid, int fd) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error).string();
}

// Nothing of the program's (a device, the lock, a socket, the display's connection)
// may become its standard error, where every log line would go into it.
TEST_P(StandardStreamsTest, StartedWithTheStandardDescriptorsClosedItFeedsAndEndsOnSigterm) {
  const std::string watchdog = Ctl().Plug({}).node;
  program_ = home_->StartWithDescriptors({ChildProcess::kClosed, ChildProcess::kClosed, ChildProcess::kClosed},
                                         GetParam(), environment_);
  const std::vector<emulator::LoggedWrite> writes = e2e::WaitForHeartbeats(Ctl(), *program_, watchdog, 0, kHeartbeatsToWatch);
  ASSERT_TRUE(program_->Running());
  const e2e::HeartbeatPeriods periods = e2e::PeriodsOf(writes);
  EXPECT_GE(periods.heartbeats, kHeartbeatsToWatch);
  EXPECT_LE(periods.longest, e2e::kLongestFairPeriod);
  for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(DescriptorTarget(program_->Pid(), fd), "/dev/null") << "fd " << fd;
  EXPECT_EQ(program_->Terminate(), 0);
}

// Each round plugs that many watchdogs and unplugs them, and the program logs a line
// for each: together far more than its log holds while standard error takes nothing.
constexpr int kPlugRounds = 40;
constexpr int kWatchdogsPerRound = 16;
constexpr char kLossLineEnd[] = " lines lost, standard error took none\n";

using fakes::FillPipe;

std::string ReadUntil(int fd, const std::string& wanted, std::string text = {}) {
  return fakes::ReadUntil(fd, wanted, e2e::kDeadline, std::move(text));
}

// The journal stream stuck: standard error a full pipe that the test does not read
// while the program logs a great deal (watchdogs plugged and unplugged). The watchdog
// is fed all along; once the test reads, the lines come, with the count of those lost
// and then what the program says next.
using StuckStandardErrorTest = e2e::WithEmulator<>;

TEST_F(StuckStandardErrorTest, APipeNobodyReadsHoldsUpNoHeartbeat) {
  const std::string watchdog = Ctl().Plug({}).node;
  int log[2];
  ASSERT_EQ(pipe2(log, O_CLOEXEC), 0);
  FillPipe(log[1]);
  program_ = home_->StartWithDescriptors({ChildProcess::kClosed, ChildProcess::kClosed, log[1]}, "kestruned");
  close(log[1]);
  ASSERT_GE(e2e::PeriodsOf(e2e::WaitForHeartbeats(Ctl(), *program_, watchdog, 0, 2)).heartbeats, 2u) << "not fed with standard error full";

  for (int round = 0; round < kPlugRounds; ++round) {
    std::vector<std::string> plugged;
    for (int i = 0; i < kWatchdogsPerRound; ++i) plugged.push_back(Ctl().Plug({}).node);
    // Each opened by the program, so that it has found and logged each one.
    ASSERT_TRUE(e2e::WaitUntil([&] { return Ctl().Files(plugged.back()).open > 0; }));
    for (const std::string& node : plugged) Ctl().Unplug(node);
  }
  e2e::WaitForHeartbeats(Ctl(), *program_, watchdog, NextSeq(), kHeartbeatsToWatch);
  ASSERT_TRUE(program_->Running());
  const e2e::HeartbeatPeriods periods = e2e::PeriodsOf(e2e::WritesTo(Ctl().Log(), watchdog));
  EXPECT_LE(periods.longest, e2e::kLongestFairPeriod);

  std::string text = ReadUntil(log[0], kLossLineEnd);
  ASSERT_NE(text.find(kLossLineEnd), std::string::npos) << text.substr(text.size() - std::min<std::size_t>(text.size(), 2000));
  const std::size_t lossLine = text.rfind('\n', text.find(kLossLineEnd)) + 1;
  EXPECT_EQ(text.substr(lossLine, 5), "log: ");
  Ctl().Unplug(watchdog);
  const std::string lost = "watchdog lost: " + (emulator_->DevRoot() / watchdog).string() + " (HID KESTRUNE)\n";
  text = ReadUntil(log[0], lost, text);
  EXPECT_GT(text.find(lost, lossLine), lossLine) << "after the count, what the program says next";
  EXPECT_EQ(program_->Terminate(), 0);
  close(log[0]);
}

INSTANTIATE_TEST_SUITE_P(Executables, StandardStreamsTest, ::testing::Values("kestruned", "kestrune"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
