// What a user without the window reads and does through the commands, against the
// emulator, under a Russian locale of the test's own making and in network namespaces
// of its own: the adapter count stored with the locale's date, the ping page's lines
// for a host that answers and one that ignores echoes, and a reboot countdown that a
// removed GPU opens, seen in status and cancelled with no reboot asked while the
// heartbeat goes on. Against the GUI front the same commands move the window the user
// sees. Needs root, /dev/fuse, iproute2, dbus-daemon and the locales package's sources;
// the GUI case Xvfb and xdotool as well.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "HeartbeatPeriods.h"
#include "MadeLocale.h"
#include "NetworkNamespace.h"
#include "PrivateSystemBus.h"
#include "RunProgram.h"
#include "WithEmulator.h"
#include "XvfbServer.h"

namespace {

using namespace std::chrono_literals;

constexpr char kCountdownStart[] = "reboot countdown: started, ends in 29 s";
constexpr char kCountdownWindow[] = "^Замечено  отключение видеоадаптеров$";
constexpr char kXdotool[] = "/usr/bin/xdotool";
// The far side of the veth pair, which ignores echo requests.
constexpr char kSilentHost[] = "192.0.2.2";

struct CommandResult {
  int exitCode = -1;
  std::string output;
  std::string errors;
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HeadlessUserTest : public e2e::WithEmulator<::testing::TestWithParam<const char*>> {
 protected:
  void SetUp() override {
    if (!PrivateSystemBus::DaemonInstalled()) GTEST_SKIP() << "no dbus-daemon here";
    if (const auto why = emulator::NetworkNamespacesUnavailableReason()) GTEST_SKIP() << *why;
    if (!locale_.made()) GTEST_SKIP() << locale_.why();
    WithEmulator::SetUp();
    if (IsSkipped()) return;
    if (Gui()) {
      if (const auto why = emulator::XvfbServer::UnavailableReason()) GTEST_SKIP() << *why;
      if (!std::filesystem::exists(kXdotool)) GTEST_SKIP() << "no xdotool here";
      display_.emplace();
      environment_.push_back("DISPLAY=" + display_->Display());
    }
    near_ = std::make_unique<emulator::NetworkNamespace>("kestrune-user-near");
    far_ = std::make_unique<emulator::NetworkNamespace>("kestrune-user-far");
    emulator::LinkNamespaces(*near_, "192.0.2.1/24", *far_, std::string(kSilentHost) + "/24");
    far_->SetSysctl("net/ipv4/icmp_echo_ignore_all", "1");
  }
  void TearDown() override {
    WithEmulator::TearDown();
    display_.reset();
  }

  bool Gui() const { return std::string(GetParam()) == "kestrune"; }

  // The watch on with the shortest countdown, the reboot and the watchdog's part chosen,
  // no count stored yet; two GPUs and a watchdog present. The program runs in the near
  // namespace, under the Russian locale.
  void Start() {
    std::ofstream ini(home_->BinFolder() / "KS.ini", std::ios::binary);
    for (const auto& [section, value] : {std::pair{"CH_Card", "1"},
                                         {"CH_RESTART_ACTION_DEFINITION", "0"},
                                         {"To_restart_the_PC_programmatically", "1"},
                                         {"To_use_KS_in_the_process_of_rebooting_the_PC", "1"}}) {
      ini << "[" << section << "]\r\nCheckboxVal=" << value << "\r\n";
    }
    ini.close();
    Ctl().AddGpu({"vendor=10de", "device=1b80"});
    lostGpu_ = Ctl().AddGpu({"vendor=1002", "device=731f"});
    watchdog_ = Ctl().Plug({}).node;
    environment_.push_back(bus_.Variable());
    environment_.push_back("LOCPATH=" + std::string(getenv("LOCPATH")));
    environment_.push_back("LC_ALL=" + locale_.name());
    {
      const emulator::NetworkNamespace::Entered inside(*near_);
      program_ = home_->Start("run", GetParam(), environment_);
    }
    ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << Errors();
  }

  CommandResult Command(const std::vector<std::string>& words) {
    const std::string run = "command" + std::to_string(++commands_);
    const auto client = home_->Start(run, "kestruned", environment_, words);
    CommandResult result;
    result.exitCode = client->WaitExit(e2e::kDeadline).value_or(-1);
    result.output = home_->Output(run);
    result.errors = home_->Errors(run);
    return result;
  }
  std::string Errors() const { return home_->Errors("run"); }

  // Whether the countdown window is shown on the test's X server.
  bool CountdownWindowShown() {
    const std::vector<std::string> search = {"/usr/bin/env", "DISPLAY=" + display_->Display(), kXdotool, "search",
                                             "--onlyvisible", "--name", kCountdownWindow};
    return RunProgram(search) == 0;
  }

  MadeLocale locale_{"ru_RU", "UTF-8"};
  PrivateSystemBus bus_;
  std::optional<emulator::XvfbServer> display_;
  std::vector<std::string> environment_;
  std::unique_ptr<emulator::NetworkNamespace> near_;
  std::unique_ptr<emulator::NetworkNamespace> far_;
  std::string watchdog_;
  std::string lostGpu_;
  int commands_ = 0;
};

TEST_P(HeadlessUserTest, ReadsAndDoesWhatTheWindowShows) {
  ASSERT_TRUE(bus_.Ready()) << bus_.Said();
  Start();
  if (HasFatalFailure()) return;

  // The count stored with the date in the Russian form, as the GUI stores it.
  const CommandResult stored = Command({"adapters", "save"});
  EXPECT_EQ(stored.exitCode, 0) << stored.errors;
  EXPECT_EQ(stored.output, "display adapters stored: 2\n");
  const std::string ini = emulator::ReadTextFile((home_->BinFolder() / "KS.ini").string());
  std::smatch date;
  EXPECT_TRUE(std::regex_search(ini, date, std::regex("\\[Video_card_Date\\]\r\nCheckboxVal=(\\d\\d\\.\\d\\d\\.\\d{4})\r\n")))
      << ini;
  const std::string storedOn = date.size() > 1 ? date[1].str() : "?";
  EXPECT_TRUE(Contains(Command({"status"}).output, "display adapters: 2 present, 2 stored on " + storedOn + "\n"));

  // A GPU goes: the countdown opens, status counts it down, and cancel ends it once the
  // scheduler has taken it as started (a second or so in).
  Ctl().RemoveGpu(lostGpu_);
  ASSERT_TRUE(home_->WaitForLine("run", kCountdownStart, e2e::kDeadline)) << Errors();
  const auto countdownStarted = std::chrono::steady_clock::now();
  CommandResult status;
  ASSERT_TRUE(e2e::WaitUntil([&] {
    status = Command({"status"});
    return Contains(status.output, "reboot countdown: ends in 2") &&
           !Contains(status.output, "reboot countdown: ends in 29 s");
  })) << status.output;
  EXPECT_TRUE(Contains(status.output, " s with a reboot; hold step in ")) << status.output;
  EXPECT_TRUE(Contains(status.output, "display adapters: 1 present, 2 stored on " + storedOn + "\n")) << status.output;
  if (Gui()) {
    EXPECT_TRUE(CountdownWindowShown());
  }
  const std::uint64_t fromCancel = NextSeq();
  const CommandResult cancelled = Command({"reboot-countdown", "cancel"});
  EXPECT_EQ(cancelled.exitCode, 0) << cancelled.errors;
  EXPECT_EQ(cancelled.output, "reboot countdown cancelled\n");
  EXPECT_TRUE(Contains(Command({"status"}).output, "reboot countdown: none\n"));
  if (Gui()) {
    EXPECT_TRUE(e2e::WaitUntil([&] { return !CountdownWindowShown(); })) << "the window is still shown";
  }
  const CommandResult again = Command({"reboot-countdown", "cancel"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.errors, "no reboot countdown is running\n");

  // Loopback answers, the far side does not: the page's lines, newest first, and one log
  // line for each change, not one for each cycle.
  EXPECT_EQ(Command({"ping", "127.0.0.1"}).output, "ping: 127.0.0.1\n");
  CommandResult ping;
  ASSERT_TRUE(e2e::WaitUntil([&] {
    ping = Command({"ping"});
    return Count(ping.output, "127.0.0.1 ") >= 2;
  })) << ping.output;
  EXPECT_TRUE(ping.output.starts_with("ping: 127.0.0.1\n127.0.0.1 ")) << ping.output;
  EXPECT_TRUE(Contains(ping.output, " mc [ ")) << ping.output;
  EXPECT_EQ(Command({"ping", kSilentHost}).exitCode, 0);
  const std::string noAccess = std::string(" Нет доступа ") + kSilentHost + " [ ";
  ASSERT_TRUE(e2e::WaitUntil([&] {
    ping = Command({"ping"});
    return Count(ping.output, noAccess) >= 2;
  })) << ping.output;
  EXPECT_TRUE(ping.output.starts_with(std::string("ping: ") + kSilentHost + "\n" + noAccess)) << ping.output;
  EXPECT_EQ(Count(Errors(), "ping: 127.0.0.1 answers\n"), 1u) << Errors();
  EXPECT_EQ(Count(Errors(), std::string("ping: ") + kSilentHost + " does not answer\n"), 1u) << Errors();

  EXPECT_EQ(Count(Errors(), "front: "), 1u) << Errors();
  // Past the moment the countdown would have ended: no reboot was asked, and the
  // heartbeat went on all the while. The fronts share that core: one proves it.
  if (Gui()) return;
  const auto wouldHaveEnded = countdownStarted + 30s;
  std::vector<emulator::LoggedWrite> writes;
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        writes = e2e::WritesTo(Ctl().Log(fromCancel), watchdog_);
        return !writes.empty() && std::chrono::nanoseconds(writes.back().monotonicNs) >
                                      wouldHaveEnded.time_since_epoch();
      },
      30s + e2e::kDeadline));
  EXPECT_TRUE(program_->Running()) << Errors();
  EXPECT_FALSE(bus_.SaysLine("reboot not interactive")) << bus_.Said();
  EXPECT_FALSE(Contains(Errors(), "reboot requested")) << Errors();
  const e2e::HeartbeatPeriods periods = e2e::PeriodsOf(writes);
  EXPECT_GE(periods.heartbeats, 40u);
  EXPECT_LE(periods.longest, e2e::kLongestFairPeriod);
}

INSTANTIATE_TEST_SUITE_P(Fronts, HeadlessUserTest, ::testing::Values("kestruned", "kestrune"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
