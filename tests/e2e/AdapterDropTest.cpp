// A display adapter lost while the watch is on: removed (sysfs loses its entry), or
// fallen off the bus (it stays listed, reads all ones, and nothing tells anyone). The
// countdown opens, the watchdog is told to hold the PC on at its step, the reboot goes
// to logind (a stand-in on a private bus) at its end, and the program ends without a
// shutdown notice. Both executables, against the emulator; the shortest countdown
// (30 s) is the length of each case. Needs root, /dev/fuse and dbus-daemon.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "PrivateSystemBus.h"
#include "WithEmulator.h"

namespace {

using namespace std::chrono_literals;
using emulator::LoggedWrite;

constexpr std::uint8_t kHoldMarker = 20;
constexpr char kCountdownStart[] = "reboot countdown: started, ends in 29 s";
// The countdown's 58 ticks of 500 ms, with room for a loaded machine.
constexpr auto kCountdownDeadline = 29s + e2e::kDeadline;

bool HoldMarked(const LoggedWrite& write) {
  return write.bytes.size() >= 5 && write.bytes[1] == 19 && write.bytes[2] == 47 && write.bytes[3] == kHoldMarker &&
         write.bytes[4] == kHoldMarker;
}

// Two adapters stored and present, the shortest countdown, the reboot and the hold
// chosen, and the close notice too (which this way out must not send).
void WriteWatchSettings(const emulator::ProgramHome& home) {
  std::ofstream ini(home.BinFolder() / "KS.ini", std::ios::binary);
  for (const auto& [section, value] : {std::pair{"CH_Card", "1"},
                                       {"Video_card", "2"},
                                       {"Video_card_Date", "01.02.2024"},
                                       {"CH_RESTART_ACTION_DEFINITION", "0"},
                                       {"To_restart_the_PC_programmatically", "1"},
                                       {"To_use_KS_in_the_process_of_rebooting_the_PC", "1"},
                                       {"Message_KS_Correct", "1"}}) {
    ini << "[" << section << "]\r\nCheckboxVal=" << value << "\r\n";
  }
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

enum class Loss { Removed, FellOffTheBus };

class AdapterDropTest : public e2e::WithEmulator<::testing::TestWithParam<std::tuple<const char*, Loss>>> {
 protected:
  void SetUp() override {
    if (!PrivateSystemBus::DaemonInstalled()) GTEST_SKIP() << "no dbus-daemon here";
    WithEmulator::SetUp();
  }

  void WriteSettings() { WriteWatchSettings(*home_); }

  std::string Errors() const { return home_->Errors("run"); }
  std::vector<LoggedWrite> Writes() { return e2e::WritesTo(Ctl().Log(from_), watchdog_); }

  std::string watchdog_;
  std::uint64_t from_ = 0;
};

TEST_P(AdapterDropTest, OpensTheCountdownThatHoldsTheWatchdogAndRequestsTheReboot) {
  const auto [executable, loss] = GetParam();
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ready()) << bus.Said();
  WriteSettings();
  Ctl().AddGpu({"vendor=10de", "device=1b80"});
  const std::string lost = Ctl().AddGpu({"vendor=1002", "device=731f"});
  from_ = NextSeq();
  watchdog_ = Ctl().Plug({}).node;
  program_ = home_->Start("run", executable, {bus.Variable()});
  ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << Errors();
  ASSERT_NE(Errors().find("\ndisplay adapters: 2 ("), std::string::npos) << Errors();

  if (loss == Loss::Removed) {
    Ctl().RemoveGpu(lost);
  } else {
    Ctl().DropGpu(lost);
  }
  ASSERT_TRUE(home_->WaitForLine("run", kCountdownStart, e2e::kDeadline)) << Errors();
  // Another FUSE mount on the machine meanwhile (each raises a device uevent of its
  // own): no device came or went, and the countdown goes on.
  emulator::EmulatorInstance otherMount(KESTRUNE_EMULATOR_BINARY);

  const auto code = program_->WaitExit(kCountdownDeadline);
  ASSERT_TRUE(code.has_value()) << "the countdown did not end: " << Errors();
  EXPECT_EQ(*code, 0) << Errors();
  const std::string errors = Errors();
  const auto started = errors.find(kCountdownStart);
  EXPECT_EQ(errors.find("reboot countdown: started", started + 1), std::string::npos)
      << "the countdown started again: " << errors;
  EXPECT_NE(errors.find("reboot requested: 1 display adapters present, 2 stored; missing: "), std::string::npos)
      << errors;
  EXPECT_NE(errors.find(" at " + lost), std::string::npos) << "the reason names the lost adapter: " << errors;
  EXPECT_TRUE(bus.SaysLine("reboot not interactive")) << bus.Said();

  // Held from the hold step (40 of 58 ticks) to the end: some 9 s of heartbeats.
  const auto writes = Writes();
  const auto firstHeld = std::find_if(writes.begin(), writes.end(), HoldMarked);
  ASSERT_NE(firstHeld, writes.end()) << "no heartbeat carried the hold marker";
  EXPECT_GE(std::count_if(writes.begin(), firstHeld, e2e::IsHeartbeat), 30) << "held before the hold step";
  EXPECT_GE(std::count_if(firstHeld, writes.end(), HoldMarked), 12);
  EXPECT_TRUE(std::all_of(firstHeld, writes.end(), [](const LoggedWrite& write) {
    return !e2e::IsHeartbeat(write) || HoldMarked(write);
  })) << "the hold stays to the end";
  EXPECT_EQ(std::count_if(writes.begin(), writes.end(), e2e::IsShutdownNotice), 0);
  otherMount.Stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, AdapterDropTest,
                         ::testing::Combine(::testing::Values("kestruned", "kestrune"),
                                            ::testing::Values(Loss::Removed, Loss::FellOffTheBus)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == Loss::Removed ? "Removed" : "FellOffTheBus");
                         });

// Two instances on one watchdog, each with a runtime folder and settings of its own, the
// same watch chosen in both: the adapter lost opens one countdown, in the instance that
// feeds the watchdog, and logind hears one reboot request. The other, standing by, takes
// the watchdog over once the feeder has ended, and opens no countdown of its own.
class TwoInstancesAdapterDropTest : public e2e::WithEmulator<> {
 protected:
  void SetUp() override {
    if (!PrivateSystemBus::DaemonInstalled()) GTEST_SKIP() << "no dbus-daemon here";
    WithEmulator::SetUp();
    if (IsSkipped()) return;
    otherHome_ = std::make_unique<emulator::ProgramHome>(
        std::vector<std::string>{KESTRUNE_PROGRAM_BINARY, KESTRUNE_HEADLESS_BINARY}, *emulator_);
  }
  void TearDown() override {
    standby_.reset();
    otherHome_.reset();
    WithEmulator::TearDown();
  }

  std::unique_ptr<emulator::ProgramHome> otherHome_;
  std::unique_ptr<emulator::ChildProcess> standby_;
};

TEST_F(TwoInstancesAdapterDropTest, OnlyTheFeederCountsDownAndAsksForTheReboot) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ready()) << bus.Said();
  WriteWatchSettings(*home_);
  WriteWatchSettings(*otherHome_);
  Ctl().AddGpu({"vendor=10de", "device=1b80"});
  const std::string lost = Ctl().AddGpu({"vendor=1002", "device=731f"});
  const std::string watchdog = Ctl().Plug({}).node;
  program_ = home_->Start("feeder", "kestruned", {bus.Variable()});
  ASSERT_TRUE(home_->WaitForLine("feeder", "ready", e2e::kDeadline)) << home_->Errors("feeder");
  ASSERT_GE(WaitForWrites(watchdog, 3).size(), 3U);
  standby_ = otherHome_->Start("standby", "kestruned", {bus.Variable()});
  const auto standbySays = [&](const std::string& part) {
    return e2e::WaitUntil([&] { return otherHome_->Errors("standby").find(part) != std::string::npos; });
  };
  ASSERT_TRUE(standbySays(": standing by: fed by another instance")) << otherHome_->Errors("standby");

  Ctl().RemoveGpu(lost);
  ASSERT_TRUE(home_->WaitForLine("feeder", kCountdownStart, e2e::kDeadline)) << home_->Errors("feeder");
  EXPECT_TRUE(standbySays("display adapters fewer than stored: 1 of 2; the reboot countdown is left to the instance "
                          "that feeds the watchdog\n"))
      << otherHome_->Errors("standby");
  const auto code = program_->WaitExit(kCountdownDeadline);
  ASSERT_TRUE(code.has_value()) << "the countdown did not end: " << home_->Errors("feeder");
  EXPECT_EQ(*code, 0) << home_->Errors("feeder");
  EXPECT_TRUE(bus.SaysLine("reboot not interactive")) << bus.Said();

  // The feeder has gone; the standby feeds now, and has counted nothing down.
  ASSERT_TRUE(standbySays(": taken over: this instance feeds it now\n")) << otherHome_->Errors("standby");
  EXPECT_TRUE(standby_->Running());
  EXPECT_EQ(Occurrences(bus.Said(), "reboot "), 1U) << bus.Said();
  EXPECT_EQ(Occurrences(otherHome_->Errors("standby"), "reboot countdown: started"), 0U)
      << otherHome_->Errors("standby");
}

}  // namespace
