// What the watchdog hears as the program ends, by each way out and the options stored
// in KS.ini; and the watchdog's settings report reaching the hold. Both executables,
// against the emulator. Needs root and /dev/fuse.

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "WithEmulator.h"

namespace {

namespace fs = std::filesystem;
using emulator::LoggedWrite;

constexpr char kCorrectShutdown[] = "Message_KS_Correct";
constexpr char kWatchdogInReboot[] = "To_use_KS_in_the_process_of_rebooting_the_PC";
constexpr char kHold[] = "KS_COMMUNICATION";

bool HoldMarked(const LoggedWrite& write) { return write.bytes[3] != 0 || write.bytes[4] != 0; }

class ExitNoticeTest : public e2e::WithEmulator<::testing::TestWithParam<const char*>> {
 protected:
  void Start(const std::vector<std::string>& environment = {}) {
    from_ = NextSeq();
    watchdog_ = Ctl().Plug({}).node;
    program_ = home_->Start("run", GetParam(), environment);
    ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << Errors();
    ASSERT_TRUE(e2e::WaitUntil([this] { return Writes().size() >= 4; })) << Errors();
  }

  std::vector<LoggedWrite> Writes() { return e2e::WritesTo(Ctl().Log(from_), watchdog_); }
  std::string Errors() const { return home_->Errors("run"); }

  int ExitCode() {
    const auto code = program_->WaitExit(e2e::kDeadline);
    return code.value_or(-1);
  }

  std::string watchdog_;
  std::uint64_t from_ = 0;
};

struct ExitCase {
  std::string name;
  std::vector<std::string> ticked;
  bool closeRequest;  // the watchdog asks to close the main window; else SIGTERM
  bool notice;
  int signals = 1;  // how many SIGTERMs, sent back to back
};

TEST_P(ExitNoticeTest, EachWayOutSendsTheNoticeOnlyWhenItsOptionsSaySo) {
  const std::vector<ExitCase> cases = {
      {"CloseRequestWithCorrectShutdown", {kCorrectShutdown}, true, true},
      {"CloseRequestWithout", {}, true, false},
      {"SessionEndWithBoth", {kCorrectShutdown, kWatchdogInReboot}, false, true},
      {"SessionEndWithCorrectShutdownAlone", {kCorrectShutdown}, false, false},
      {"SessionEndWithBothButTheHold", {kCorrectShutdown, kWatchdogInReboot, kHold}, false, false},
      {"SecondSignalChangesNothing", {kCorrectShutdown, kWatchdogInReboot}, false, true, 2},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Tick(c.ticked);
    Start();
    if (c.closeRequest) {
      std::vector<std::uint8_t> closeRequest(64, 0);
      closeRequest[1] = 95;
      closeRequest[2] = 80;
      closeRequest[3] = 95;
      Ctl().Inject(watchdog_, closeRequest);
    } else {
      for (int n = 0; n < c.signals; ++n) kill(program_->Pid(), SIGTERM);
    }
    EXPECT_EQ(ExitCode(), 0) << Errors();
    const auto writes = Writes();
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(), e2e::IsShutdownNotice), c.notice ? 1 : 0) << Errors();
    if (c.notice) {
      EXPECT_TRUE(e2e::IsShutdownNotice(writes.back())) << "the notice is the last word";
    }
    Ctl().Unplug(watchdog_);
  }
}

// A firmware of version 3 in the aggressive mode clears the hold that KS.ini restored:
// the heartbeats after its settings report carry no marker. In the delicate mode the
// marker stays.
TEST_P(ExitNoticeTest, TheWatchdogsSettingsReportDecidesTheHold) {
  Tick({kHold});
  for (const auto& [mode, marked] : {std::pair{"255", false}, std::pair{"0", true}}) {
    SCOPED_TRACE(mode);
    from_ = NextSeq();
    watchdog_ = Ctl().Plug({}).node;
    Ctl().Call({"set", watchdog_, "version=3", std::string("mode=") + mode});
    program_ = home_->Start("run", GetParam());
    ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << Errors();
    std::vector<LoggedWrite> heartbeats;
    ASSERT_TRUE(e2e::WaitUntil([&] {
      const auto writes = Writes();
      heartbeats.clear();
      std::copy_if(writes.begin(), writes.end(), std::back_inserter(heartbeats), e2e::IsHeartbeat);
      return heartbeats.size() >= 3;
    }));
    EXPECT_EQ(HoldMarked(heartbeats.back()), marked);
    program_.reset();
    Ctl().Unplug(watchdog_);
  }
}

INSTANTIATE_TEST_SUITE_P(Executables, ExitNoticeTest, ::testing::Values("kestruned", "kestrune"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
