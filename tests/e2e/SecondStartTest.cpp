// A second GUI start while the program runs: the session's signals end it with exit
// code 0 at any moment, also while its message box waits for a user who may never
// come. Needs root, /dev/fuse and Xvfb.

#include <signal.h>

#include <string>

#include "WithEmulator.h"
#include "XvfbServer.h"

namespace {

using namespace std::chrono_literals;

constexpr char kRefused[] = "another instance runs in this session: this start ends";

struct SignalCase {
  const char* name;
  int signal;
};

// The first instance runs, headless, with a watchdog to feed. (The headless second
// start, which ends at once, is ProgramTest's.)
class SecondStartTest : public e2e::WithEmulator<::testing::TestWithParam<SignalCase>> {
 protected:
  void SetUp() override {
    WithEmulator::SetUp();
    if (IsSkipped()) return;
    Ctl().Plug({});
    program_ = home_->Start("first", "kestruned");
    ASSERT_TRUE(home_->WaitForLine("first", "ready", e2e::kDeadline)) << home_->Errors("first");
  }
};

TEST_P(SecondStartTest, AGuiSecondStartEndsOnTheSignalWhileItsBoxWaits) {
  if (const auto why = emulator::XvfbServer::UnavailableReason()) GTEST_SKIP() << *why;
  emulator::XvfbServer display;
  const auto second = home_->Start("second", "kestrune", {"DISPLAY=" + display.Display()});
  ASSERT_TRUE(home_->WaitForLine("second", kRefused, e2e::kDeadline)) << home_->Errors("second");
  ASSERT_TRUE(second->Running()) << "the box should wait for its user: " << home_->Errors("second");

  kill(second->Pid(), GetParam().signal);
  const auto code = second->WaitExit(1s);
  ASSERT_TRUE(code.has_value()) << "still running a second after the signal: " << home_->Errors("second");
  EXPECT_EQ(*code, 0) << home_->Errors("second");
  EXPECT_TRUE(program_->Running()) << "the first instance goes on";
}

INSTANTIATE_TEST_SUITE_P(Signals, SecondStartTest,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
