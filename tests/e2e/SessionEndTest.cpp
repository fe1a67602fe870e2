// The end of the session told by logind over a private system bus: a dbus-daemon of the
// test's own, with a stand-in login1 service. Needs root, /dev/fuse and dbus-daemon.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "PrivateSystemBus.h"
#include "WithEmulator.h"

namespace {

using namespace std::chrono_literals;

// The longest time between two heartbeats in the writes.
std::chrono::nanoseconds LongestHeartbeatGap(const std::vector<emulator::LoggedWrite>& writes) {
  std::chrono::nanoseconds longest{0};
  std::uint64_t last = 0;
  for (const auto& write : writes) {
    if (!e2e::IsHeartbeat(write)) continue;
    if (last != 0) longest = std::max(longest, std::chrono::nanoseconds(write.monotonicNs - last));
    last = write.monotonicNs;
  }
  return longest;
}

// The emulator's fixture for a test of the system bus: it needs a bus daemon of its own.
template <class Param>
class WithBusDaemon : public e2e::WithEmulator<::testing::TestWithParam<Param>> {
 protected:
  void SetUp() override {
    if (!PrivateSystemBus::DaemonInstalled()) GTEST_SKIP() << "no dbus-daemon here";
    e2e::WithEmulator<::testing::TestWithParam<Param>>::SetUp();
  }

  // logind announces the shutdown: the program ends with 0 and lets go of its delay
  // lock, and the last the watchdog heard from it is the shutdown notice.
  void EndTheSession(PrivateSystemBus& bus, const std::string& watchdog) {
    bus.AnnounceShutdown();
    const auto code = this->program_->WaitExit(e2e::kDeadline);
    ASSERT_TRUE(code.has_value()) << this->home_->Errors("run");
    EXPECT_EQ(*code, 0) << this->home_->Errors("run");
    EXPECT_TRUE(bus.SaysLine("released")) << bus.Said();
    const auto writes = e2e::WritesTo(this->Ctl().Log(), watchdog);
    ASSERT_FALSE(writes.empty());
    EXPECT_TRUE(e2e::IsShutdownNotice(writes.back())) << "the last word is the shutdown notice";
  }
};

class SessionEndTest : public WithBusDaemon<const char*> {
 protected:
  void Start(const std::vector<std::string>& environment) {
    watchdog_ = Ctl().Plug({}).node;
    program_ = home_->Start("run", GetParam(), environment);
    ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << home_->Errors("run");
  }

  std::string watchdog_;
};

// With both options ticked, the watchdog hears the shutdown notice before logind may go
// on with the shutdown.
TEST_P(SessionEndTest, LogindsShutdownIsToldToTheWatchdogBeforeTheDelayIsReleased) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ready()) << bus.Said();
  Tick({"Message_KS_Correct", "To_use_KS_in_the_process_of_rebooting_the_PC"});
  Start({bus.Variable()});
  ASSERT_TRUE(bus.SaysLine("inhibit shutdown Kestrune delay")) << bus.Said();
  ASSERT_TRUE(program_->Running());

  ASSERT_NO_FATAL_FAILURE(EndTheSession(bus, watchdog_));
  const std::string errors = home_->Errors("run");
  const auto told = errors.find("shutdown notice sent to the watchdog: the session ends\n");
  const auto released = errors.find("logind: shutdown delay released\n");
  EXPECT_NE(errors.find("logind: the system shuts down\n"), std::string::npos) << errors;
  ASSERT_NE(told, std::string::npos) << errors;
  EXPECT_LT(told, released) << errors;
}

TEST_P(SessionEndTest, WithoutASystemBusItSaysSoOnceAndRuns) {
  Start({"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus"});
  const std::string errors = home_->Errors("run");
  const std::string said = "shutdown notices come only from signals and the session";
  const auto first = errors.find(said);
  EXPECT_NE(first, std::string::npos) << errors;
  EXPECT_EQ(errors.find(said, first + 1), std::string::npos) << errors;
  EXPECT_TRUE(program_->Running());
}

INSTANTIATE_TEST_SUITE_P(Executables, SessionEndTest, ::testing::Values("kestruned", "kestrune"),
                         [](const auto& info) { return std::string(info.param); });

// When the bus daemon hangs: before the program connects (it never gets past the
// handshake), or once the program holds its delay lock.
enum class DaemonStops { BeforeTheStart, OnceTheLockIsHeld };

class HungBusTest : public WithBusDaemon<std::tuple<const char*, DaemonStops>> {};

// The end of the session waits on nothing the bus daemon would have to do: the notice
// is written, the delay lock is let go by closing it, and the program ends.
TEST_P(HungBusTest, AHungBusDaemonDoesNotHoldTheEnd) {
  const auto [executable, stops] = GetParam();
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ready()) << bus.Said();
  Tick({"Message_KS_Correct", "To_use_KS_in_the_process_of_rebooting_the_PC"});
  const std::string watchdog = Ctl().Plug({}).node;
  if (stops == DaemonStops::BeforeTheStart) bus.StopDaemon();
  program_ = home_->Start("run", executable, {bus.Variable()});
  ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << home_->Errors("run");
  ASSERT_FALSE(WaitForWrites(watchdog, 3).empty()) << home_->Errors("run");
  if (stops == DaemonStops::OnceTheLockIsHeld) {
    ASSERT_TRUE(bus.SaysLine("inhibit shutdown Kestrune delay")) << bus.Said();
    bus.StopDaemon();
  }

  kill(program_->Pid(), SIGTERM);
  const auto code = program_->WaitExit(std::chrono::seconds(5));
  ASSERT_TRUE(code.has_value()) << "still running with the bus daemon stopped\n" << home_->Errors("run");
  EXPECT_EQ(*code, 0) << home_->Errors("run");
  if (stops == DaemonStops::OnceTheLockIsHeld) {
    EXPECT_TRUE(bus.SaysLine("released")) << bus.Said();
  }
  const auto writes = e2e::WritesTo(Ctl().Log(), watchdog);
  ASSERT_FALSE(writes.empty());
  EXPECT_TRUE(e2e::IsShutdownNotice(writes.back())) << "the last word is the shutdown notice";
}

INSTANTIATE_TEST_SUITE_P(
    Executables, HungBusTest,
    ::testing::Combine(::testing::Values("kestruned", "kestrune"),
                       ::testing::Values(DaemonStops::BeforeTheStart, DaemonStops::OnceTheLockIsHeld)),
    [](const auto& info) {
      const bool before = std::get<1>(info.param) == DaemonStops::BeforeTheStart;
      return std::string(std::get<0>(info.param)) + (before ? "_StoppedBeforeTheStart" : "_StoppedOnceTheLockIsHeld");
    });


// Another client of the bus that pretends to be logind.
enum class Impostor {
  Broadcasts,           // PrepareForShutdown(true) to everyone
  SendsToTheProgram,    // the same, to the program's unique name
  ForgesTheOwnerFirst,  // a NameOwnerChanged as if the daemon gave it logind's name, then the same
};

struct ImpostorCase {
  const char* name;
  Impostor impostor;
  // Whether the shutdown signal reaches the program at all: the daemon keeps a broadcast
  // from whoever does not own logind's name away from its match rule.
  bool reachesTheProgram;
};

class ImpostorTest : public WithBusDaemon<std::tuple<const char*, ImpostorCase>> {
 protected:
  // Runs the impostor against the program with that unique name; true once all is sent.
  bool Pretend(const PrivateSystemBus& bus, Impostor impostor, const std::string& program) {
    std::vector<std::string> argv{KESTRUNE_BUS_IMPOSTOR};
    if (impostor == Impostor::Broadcasts) argv.push_back("broadcast");
    if (impostor == Impostor::SendsToTheProgram) argv.insert(argv.end(), {"unicast", program});
    if (impostor == Impostor::ForgesTheOwnerFirst) argv.insert(argv.end(), {"owner", program});
    const std::string said = (home_->BinFolder() / "impostor.out").string();
    emulator::ChildProcess sender(argv, {bus.Variable()}, said, (home_->BinFolder() / "impostor.err").string());
    const auto code = sender.WaitExit(e2e::kDeadline);
    return code == 0 && emulator::ReadTextFile(said) == "sent\n";
  }
};

// Only logind's own PrepareForShutdown ends the session: an impostor's sends nothing to
// the watchdog and the program goes on; logind's, after it, still counts.
TEST_P(ImpostorTest, OnlyLogindEndsTheSession) {
  const auto& [executable, spoof] = GetParam();
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ready()) << bus.Said();
  Tick({"Message_KS_Correct", "To_use_KS_in_the_process_of_rebooting_the_PC"});
  const std::string watchdog = Ctl().Plug({}).node;
  program_ = home_->Start("run", executable, {bus.Variable()});
  ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << home_->Errors("run");
  ASSERT_TRUE(bus.SaysLine("inhibit shutdown Kestrune delay")) << bus.Said();
  const std::string program = bus.Inhibitor();
  ASSERT_FALSE(program.empty()) << bus.Said();

  ASSERT_TRUE(Pretend(bus, spoof.impostor, program));
  if (spoof.reachesTheProgram) {
    const auto ignored = [&] { return home_->Errors("run").find("which is not logind, ignored") != std::string::npos; };
    EXPECT_TRUE(e2e::WaitUntil(ignored)) << home_->Errors("run");
  }
  // Heartbeats after the impostor has spoken: the program has read what it sent.
  ASSERT_GE(WaitForWrites(watchdog, 3, NextSeq()).size(), 3u) << home_->Errors("run");
  ASSERT_TRUE(program_->Running()) << home_->Errors("run");
  for (const auto& write : e2e::WritesTo(Ctl().Log(), watchdog)) {
    ASSERT_FALSE(e2e::IsShutdownNotice(write)) << "a notice for an impostor's shutdown";
  }
  EXPECT_EQ(home_->Errors("run").find("logind: the system shuts down"), std::string::npos) << home_->Errors("run");
  EXPECT_FALSE(bus.Has("released")) << bus.Said();

  ASSERT_NO_FATAL_FAILURE(EndTheSession(bus, watchdog));
}

INSTANTIATE_TEST_SUITE_P(
    Executables, ImpostorTest,
    ::testing::Combine(::testing::Values("kestruned", "kestrune"),
                       ::testing::Values(ImpostorCase{"Broadcast", Impostor::Broadcasts, false},
                                         ImpostorCase{"SentToTheProgram", Impostor::SendsToTheProgram, true},
                                         ImpostorCase{"AfterAForgedOwnerChange", Impostor::ForgesTheOwnerFirst, true})),
    [](const auto& info) { return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name; });

// What becomes of logind once the program holds its lock.
enum class ThenLogind {
  Stays,
  IsReplaced,   // another takes its name over
  BusRestarts,  // the bus daemon ends and a new one starts, with a new logind on it
};

// logind the program finds only after it has started, or that answers late, or that
// another takes over from.
struct LateLogindCase {
  const char* name;
  bool busAfterTheProgram;                 // the bus's socket is not there yet at the start
  std::vector<std::string> logindOptions;  // the stand-in's
  ThenLogind then;
};

class LateLogindTest : public WithBusDaemon<std::tuple<const char*, LateLogindCase>> {};

// The program gets its delay lock from whichever logind it finds, once it finds it, and
// acts on that logind's shutdown; the watchdog is fed all along.
TEST_P(LateLogindTest, TheDelayIsTakenOnceLogindAnswersAndItsShutdownIsHeard) {
  const auto& [executable, late] = GetParam();
  PrivateSystemBus bus(late.busAfterTheProgram ? PrivateSystemBus::When::Later : PrivateSystemBus::When::Now,
                       late.logindOptions);
  Tick({"Message_KS_Correct", "To_use_KS_in_the_process_of_rebooting_the_PC"});
  const std::string watchdog = Ctl().Plug({}).node;
  program_ = home_->Start("run", executable, {bus.Variable()});
  ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << home_->Errors("run");
  if (late.busAfterTheProgram) {
    ASSERT_GE(WaitForWrites(watchdog, 4).size(), 4u) << "runs without the bus first";
    bus.Start();
  }
  ASSERT_TRUE(bus.Ready()) << bus.Said();
  ASSERT_TRUE(bus.SaysLine("inhibit shutdown Kestrune delay")) << bus.Said() << home_->Errors("run");
  ASSERT_TRUE(home_->WaitForLine("run", "logind: shutdown delayed until the watchdog is told", e2e::kDeadline))
      << home_->Errors("run");
  if (late.then != ThenLogind::Stays) {
    const bool changed = late.then == ThenLogind::IsReplaced ? bus.StartLogind() : bus.RestartDaemon();
    ASSERT_TRUE(changed) << bus.Said();
    ASSERT_TRUE(bus.SaysLine("inhibit shutdown Kestrune delay")) << bus.Said() << home_->Errors("run");
    EXPECT_TRUE(bus.SaysLine(0, "released")) << "the old owner's lock is let go\n" << bus.Said(0);
  }

  ASSERT_NO_FATAL_FAILURE(EndTheSession(bus, watchdog));
  EXPECT_LT(LongestHeartbeatGap(e2e::WritesTo(Ctl().Log(), watchdog)), 760ms);
}

INSTANTIATE_TEST_SUITE_P(
    Executables, LateLogindTest,
    ::testing::Combine(::testing::Values("kestruned", "kestrune"),
                       ::testing::Values(
                           LateLogindCase{"BusAfterTheProgram", true, {}, ThenLogind::Stays},
                           LateLogindCase{"FirstRequestUnanswered", false, {"--answer-late"}, ThenLogind::Stays},
                           LateLogindCase{"NewOwnerOfLogindsName", false, {}, ThenLogind::IsReplaced},
                           LateLogindCase{"BusRestarted", false, {}, ThenLogind::BusRestarts})),
    [](const auto& info) { return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name; });

}  // namespace
