// The program's standard descriptors as a service manager or a shell may leave them:
// closed at start, or standard error a pipe that nobody reads. Neither may stop the
// heartbeat. Both fronts where the front matters; the GUI front under an X server of
// the test's own. Needs root and /dev/fuse, and Xvfb for the GUI front.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "HeartbeatPeriods.h"
#include "WithEmulator.h"
#include "XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using emulator::ChildProcess;

constexpr std::size_t kHeartbeatsToWatch = 4;

// Under the GUI front (kestrune, with an X server) or the headless one.
class StandardStreamsTest : public e2e::WithEmulator<::testing::TestWithParam<const char*>> {
 protected:
  void SetUp() override {
    WithEmulator::SetUp();
    if (IsSkipped()) return;
    if (std::string(GetParam()) == "kestrune") {
      if (const auto why = emulator::XvfbServer::UnavailableReason()) GTEST_SKIP() << *why;
      display_.emplace();
      environment_.push_back("DISPLAY=" + display_->Display());
    }
  }
  void TearDown() override {
    WithEmulator::TearDown();
    display_.reset();
  }

  // Waits for that many heartbeats from sequence number from on; gives them and what
  // came between.
  std::vector<emulator::LoggedWrite> Heartbeats(const std::string& watchdog, std::uint64_t from,
                                                std::size_t count = kHeartbeatsToWatch) {
    std::vector<emulator::LoggedWrite> writes;
    e2e::WaitUntil([&] {
      writes = e2e::WritesTo(Ctl().Log(from), watchdog);
      return e2e::PeriodsOf(writes).heartbeats >= count || !program_->Running();
    });
    return writes;
  }

  std::optional<emulator::XvfbServer> display_;
  std::vector<std::string> environment_;
};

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
  const std::vector<emulator::LoggedWrite> writes = Heartbeats(watchdog, 0);
  ASSERT_TRUE(program_->Running());
  const e2e::HeartbeatPeriods periods = e2e::PeriodsOf(writes);
  EXPECT_GE(periods.heartbeats, kHeartbeatsToWatch);
  EXPECT_LE(periods.longest, e2e::kLongestFairPeriod);
  for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(DescriptorTarget(program_->Pid(), fd), "/dev/null") << "fd " << fd;
  EXPECT_EQ(program_->Terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Executables, StandardStreamsTest, ::testing::Values("kestruned", "kestrune"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
