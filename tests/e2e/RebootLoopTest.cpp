// A display adapter that is lost again after every restart of the machine, with the
// reboot-loop guard at three reboots in six hours: four boots of the service (each one
// what the machine runs after the reboot before), each losing the adapter, make three
// reboot requests to logind (a stand-in on a private bus), and at the fourth the
// countdown asks for none, says why, and the service goes on feeding the watchdog.
// Like every test process, this one and what it starts run without CAP_SYS_BOOT: nothing
// here can restart this machine. Needs root, /dev/fuse and dbus-daemon; four countdowns
// of 29 s.

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "PrivateSystemBus.h"
#include "WithEmulator.h"

namespace {

using namespace std::chrono_literals;

constexpr char kCountdownStart[] = "reboot countdown: started, ends in 29 s";
constexpr auto kCountdownDeadline = 29s + e2e::kDeadline;
constexpr char kHeldBack[] =
    "reboot countdown: no reboot asked for: 3 reboots by the countdown in the last 6 h, at most 3 reboots in 6 h: the "
    "countdown does not reboot (reboot guard); the program goes on, and the watchdog stays fed";

int Count(const std::string& text, const std::string& line) {
  int count = 0;
  const std::string lines = "\n" + text;
  for (auto at = lines.find("\n" + line + "\n"); at != std::string::npos; at = lines.find("\n" + line + "\n", at + 1)) {
    ++count;
  }
  return count;
}

class RebootLoopTest : public e2e::WithEmulator<> {
 protected:
  void SetUp() override {
    if (!PrivateSystemBus::DaemonInstalled()) GTEST_SKIP() << "no dbus-daemon here";
    WithEmulator::SetUp();
  }

  void WriteSettings() {
    std::ofstream ini(home_->BinFolder() / "KS.ini", std::ios::binary);
    for (const auto& [section, value] : {std::pair{"CH_Card", "1"},
                                         {"Video_card", "2"},
                                         {"Video_card_Date", "01.02.2024"},
                                         {"CH_RESTART_ACTION_DEFINITION", "0"},
                                         {"To_restart_the_PC_programmatically", "1"}}) {
      ini << "[" << section << "]\r\nCheckboxVal=" << value << "\r\n";
    }
    ini << "[Reboot_loop_guard]\r\nCheckboxVal=1\r\nReboots=3\r\nHours=6\r\n";
  }

  // One boot: the service starts with both adapters, one is lost, the countdown runs.
  void Boot(int boot, const PrivateSystemBus& bus) {
    run_ = "boot" + std::to_string(boot);
    const std::string lost = Ctl().AddGpu({"vendor=1002", "device=731f"});
    program_ = home_->Start(run_, "kestruned", {bus.Variable()});
    ASSERT_TRUE(home_->WaitForLine(run_, "ready", e2e::kDeadline)) << Errors();
    Ctl().RemoveGpu(lost);
    ASSERT_TRUE(home_->WaitForLine(run_, kCountdownStart, e2e::kDeadline)) << Errors();
  }

  std::string Errors() const { return home_->Errors(run_); }

  std::string run_;
};

TEST_F(RebootLoopTest, ThreeRebootsInSixHoursThenTheCountdownAsksForNoneAndSaysWhy) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ready()) << bus.Said();
  WriteSettings();
  Ctl().AddGpu({"vendor=10de", "device=1b80"});
  Ctl().Plug({});

  for (int boot = 1; boot <= 3; ++boot) {
    Boot(boot, bus);
    const auto code = program_->WaitExit(kCountdownDeadline);
    ASSERT_TRUE(code.has_value()) << "the countdown did not end: " << Errors();
    EXPECT_EQ(*code, 0) << Errors();
    ASSERT_TRUE(e2e::WaitUntil([&] { return Count(bus.Said(), "reboot not interactive") == boot; })) << bus.Said();
  }
  EXPECT_NE(home_->Errors("boot3").find("reboot guard: on, at most 3 reboots in 6 h, 2 counted"), std::string::npos)
      << home_->Errors("boot3");

  Boot(4, bus);
  ASSERT_TRUE(home_->WaitForLine(run_, kHeldBack, kCountdownDeadline)) << Errors();
  EXPECT_TRUE(program_->Running()) << Errors();
  const auto status = home_->Start("status", "kestrune", {}, {"status"});
  ASSERT_EQ(status->WaitExit(e2e::kDeadline), 0) << home_->Errors("status");
  EXPECT_NE(home_->Output("status").find("\nreboot guard: tripped, 3 reboots by the countdown in the last 6 h"),
            std::string::npos)
      << home_->Output("status");
  EXPECT_EQ(Count(bus.Said(), "reboot not interactive"), 3) << bus.Said();
  EXPECT_EQ(program_->Terminate(), 0) << Errors();
}

}  // namespace
