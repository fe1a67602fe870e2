// Signals the program has no use for (SIGUSR1, SIGUSR2: anyone of the same user, or a
// script meant for another daemon, may send them) change nothing: the watchdog is fed
// on, and the session still ends on SIGTERM. Both fronts; the GUI front under an X
// server of the test's own. Needs root and /dev/fuse, and Xvfb for the GUI front; the
// GUI front's display probe under an X server that never answers.

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>

#include "FakeXServers.h"
#include "HeartbeatPeriods.h"
#include "OnEitherFront.h"

namespace {

constexpr std::size_t kHeartbeatsAfterTheSignals = 4;

class UnusedSignalsTest : public e2e::OnEitherFront {};

TEST_P(UnusedSignalsTest, TheHeartbeatGoesOn) {
  const std::string watchdog = Ctl().Plug({}).node;
  program_ = home_->Start("run", GetParam(), environment_);
  ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << home_->Errors("run");
  ASSERT_EQ(WaitForWrites(watchdog, 3).size(), 3u) << home_->Errors("run");

  const std::uint64_t from = NextSeq();
  for (const int signal : {SIGUSR1, SIGUSR2, SIGUSR1, SIGUSR2}) ASSERT_EQ(kill(program_->Pid(), signal), 0);
  const std::vector<emulator::LoggedWrite> writes =
      e2e::WaitForHeartbeats(Ctl(), *program_, watchdog, from, kHeartbeatsAfterTheSignals);
  ASSERT_TRUE(program_->Running()) << home_->Errors("run");
  ASSERT_GE(e2e::PeriodsOf(writes).heartbeats, kHeartbeatsAfterTheSignals) << home_->Errors("run");
  EXPECT_LE(e2e::PeriodsOf(writes).longest, e2e::kLongestFairPeriod);
  EXPECT_EQ(program_->Terminate(), 0) << home_->Errors("run");
}

INSTANTIATE_TEST_SUITE_P(Executables, UnusedSignalsTest, ::testing::Values("kestruned", "kestrune"),
                         [](const auto& info) { return std::string(info.param); });

// kestrune's display probe may wait its whole deadline for an X server that never
// answers: the signals the program ignores or holds for its loop are already set then.
class SignalsDuringTheDisplayProbeTest : public e2e::WithEmulator<> {
 protected:
  // Starts kestrune on a silent X server and sends the signals once its probe waits.
  void SignalDuringTheProbe(const std::vector<int>& signals) {
    watchdog_ = Ctl().Plug({}).node;
    ASSERT_FALSE(silent_.Display().empty());
    program_ = home_->Start("run", "kestrune", {"DISPLAY=" + silent_.Display()});
    ASSERT_TRUE(silent_.ClientWaits(static_cast<int>(e2e::kDeadline / std::chrono::milliseconds(1))))
        << home_->Errors("run");
    for (const int signal : signals) ASSERT_EQ(kill(program_->Pid(), signal), 0);
  }

  e2e::SilentXServer silent_{150};
  std::string watchdog_;
};

TEST_F(SignalsDuringTheDisplayProbeTest, UnusedSignalsChangeNothing) {
  SignalDuringTheProbe({SIGUSR1, SIGUSR2, SIGPIPE});
  ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << home_->Errors("run");
  EXPECT_GE(WaitForWrites(watchdog_, 3).size(), 3u) << home_->Errors("run");
  EXPECT_EQ(program_->Terminate(), 0) << home_->Errors("run");
}

// Held through the exec of the headless front, whose loop takes it as soon as it runs.
TEST_F(SignalsDuringTheDisplayProbeTest, SigtermEndsTheSessionOnceTheLoopRuns) {
  SignalDuringTheProbe({SIGTERM});
  const std::optional<int> code = program_->WaitExit(e2e::kDeadline);
  ASSERT_TRUE(code.has_value()) << home_->Errors("run");
  EXPECT_EQ(*code, 0) << home_->Errors("run");
  EXPECT_NE(home_->Errors("run").find("front: headless (X display"), std::string::npos) << home_->Errors("run");
}

}  // namespace
