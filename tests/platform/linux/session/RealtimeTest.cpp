#include "platform/linux/session/Realtime.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "StandardErrorCapture.h"
#include "base/Log.h"
#include "platform/linux/hid/HidReportWriter.h"

namespace {

using platform::linux_backend::EnterRealtime;
using platform::linux_backend::HidReportWriter;
using platform::linux_backend::kDeviceWriterRealtimePriority;
using platform::linux_backend::kLoopRealtimePriority;
using platform::linux_backend::RealtimeOutcome;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

enum Check : int {
  kScheduled = 1 << 0,
  kMemoryLocked = 1 << 1,
  kLoopIsRoundRobin = 1 << 2,
  kHelperIsNormal = 1 << 3,
  kNamesPriorityRight = 1 << 4,
  kNamesMemlockLimit = 1 << 5,
  kLockedPagesShown = 1 << 6,
  kWriterJustAboveLoop = 1 << 7,
  kWriterIsNormal = 1 << 8,
};

// The sanitizers' runtimes make mlockall do nothing (they say so once), so a sanitizer
// build locks no page however the call went.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kLockedPagesShownHere = 0;
#else
constexpr int kLockedPagesShownHere = kLockedPagesShown;
#endif

// Runs body in a child process, so that this test process keeps its own policy and
// memory; gives the checks the child reported.
// The checks come through a pipe: they need more bits than an exit status holds.
int InChild(const std::function<int()>& body) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    const int checks = body();
    _exit(write(channel[1], &checks, sizeof checks) == sizeof checks ? 0 : 1);
  }
  close(channel[1]);
  int checks = -1;
  if (read(channel[0], &checks, sizeof checks) != sizeof checks) checks = -1;
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return checks;
}

int Policy() { return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; }

struct Scheduling {
  int policy = -1;
  int priority = -1;
};

// As a device writer's thread is scheduled when it makes a write.
Scheduling WriterScheduling() {
  Scheduling seen;
  HidReportWriter writer(
      "writer",
      [&seen](const HidReportWriter::Report&) {
        sched_param parameter{};
        sched_getparam(0, &parameter);
        seen = {Policy(), parameter.sched_priority};
        return 0;
      },
      std::make_shared<std::atomic<std::uint64_t>>(0));
  writer.Command({0, 1});
  writer.AwaitWrites(10s);
  return seen;
}

long LockedKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

int Observe(const RealtimeOutcome& outcome) {
  int checks = 0;
  if (outcome.scheduled) checks |= kScheduled;
  if (outcome.memoryLocked) checks |= kMemoryLocked;
  if (Policy() == SCHED_RR) checks |= kLoopIsRoundRobin;
  int helperPolicy = -1;
  std::thread([&helperPolicy] { helperPolicy = Policy(); }).join();
  if (helperPolicy == SCHED_OTHER) checks |= kHelperIsNormal;
  const Scheduling writer = WriterScheduling();
  if (writer.policy == SCHED_RR && writer.priority == kDeviceWriterRealtimePriority &&
      writer.priority > kLoopRealtimePriority) checks |= kWriterJustAboveLoop;
  if (writer.policy == SCHED_OTHER) checks |= kWriterIsNormal;
  if (outcome.missing.find("CAP_SYS_NICE") != std::string::npos) checks |= kNamesPriorityRight;
  if (outcome.missing.find("memlock limit") != std::string::npos) checks |= kNamesMemlockLimit;
  if (LockedKb() > 0) checks |= kLockedPagesShown;
  return checks;
}

TEST(RealtimeTest, WithTheRightsTheLoopRunsRoundRobinWithLockedMemoryTheWritersJustAboveAndOtherHelpersNormal) {
  if (geteuid() != 0) GTEST_SKIP() << "SCHED_RR and an unlimited memlock limit need root here";
  const int checks = InChild([] {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_MEMLOCK, &unlimited);
    return Observe(EnterRealtime());
  });
  EXPECT_EQ(checks, kScheduled | kMemoryLocked | kLoopIsRoundRobin | kHelperIsNormal | kWriterJustAboveLoop |
                        kLockedPagesShownHere);
}

// A small memlock limit would make a later thread's stack fail to map, so memory stays
// unlocked; without CAP_SYS_NICE and a realtime priority limit the loop stays normal.
// Both are said, and the program runs on as before.
TEST(RealtimeTest, WithoutTheRightsItSaysWhatIsMissingAndChangesNothing) {
  const int checks = InChild([] {
    const rlimit none{0, 0};
    const rlimit small{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_RTPRIO, &none);
    setrlimit(RLIMIT_MEMLOCK, &small);
    if (geteuid() == 0 && setresuid(kNobody, kNobody, kNobody) != 0) return 0;
    return Observe(EnterRealtime());
  });
  EXPECT_EQ(checks, kHelperIsNormal | kWriterIsNormal | kNamesPriorityRight | kNamesMemlockLimit);
}

// Lowers a capability from this thread's effective set, and so from the threads it
// makes afterwards.
bool LowerCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, sets) != 0) return false;
  sets[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
  return syscall(SYS_capset, &header, sets) == 0;
}

// The right lost after the loop went realtime: the writers write on at normal
// priority, and the log says so once, not for every device.
TEST(RealtimeTest, AWriterThatCannotFollowTheLoopWritesOnAndTheLogSaysSoOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "SCHED_RR for the loop needs root here";
  const fakes::ChildOutput output = fakes::StandardErrorOfChild([] {
    if (!EnterRealtime().scheduled) _exit(2);
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0 || !LowerCapability(CAP_SYS_NICE)) _exit(3);
    for (int writer = 0; writer < 2; ++writer) {
      if (WriterScheduling().policy != SCHED_OTHER) _exit(4);
    }
    base::FlushLog();
  });
  ASSERT_TRUE(WIFEXITED(output.status));
  ASSERT_EQ(WEXITSTATUS(output.status), 0);
  const std::string refusal = "the device writers stay at normal priority";
  const auto first = output.text.find(refusal);
  EXPECT_NE(first, std::string::npos) << output.text;
  EXPECT_EQ(output.text.find(refusal, first + 1), std::string::npos) << output.text;
}

// A realtime limit that reaches the loop's priority and no higher: the writers share
// the loop's priority, so that a busy loop still lets them run after its time slice,
// and the log says so once.
TEST(RealtimeTest, AWriterLimitedToTheLoopsPriorityRunsBesideItAndTheLogSaysSoOnce) {
  constexpr int kCannotRaiseTheLimit = 5;
  if (geteuid() != 0) GTEST_SKIP() << "SCHED_RR for the loop needs root here";
  const fakes::ChildOutput output = fakes::StandardErrorOfChild([] {
    if (!EnterRealtime().scheduled) _exit(2);
    const rlimit loops{kLoopRealtimePriority, kLoopRealtimePriority};
    if (setrlimit(RLIMIT_RTPRIO, &loops) != 0) _exit(kCannotRaiseTheLimit);
    if (!LowerCapability(CAP_SYS_NICE)) _exit(3);
    for (int writer = 0; writer < 2; ++writer) {
      const Scheduling seen = WriterScheduling();
      if (seen.policy != SCHED_RR || seen.priority != kLoopRealtimePriority) _exit(4);
    }
    base::FlushLog();
  });
  ASSERT_TRUE(WIFEXITED(output.status));
  if (WEXITSTATUS(output.status) == kCannotRaiseTheLimit) {
    GTEST_SKIP() << "raising the realtime priority limit needs CAP_SYS_RESOURCE, which root lacks here";
  }
  ASSERT_EQ(WEXITSTATUS(output.status), 0);
  const std::string said = "the device writers run at the loop's own priority, not above it";
  const auto first = output.text.find(said);
  EXPECT_NE(first, std::string::npos) << output.text;
  EXPECT_EQ(output.text.find(said, first + 1), std::string::npos) << output.text;
}

// On a machine that gives the program one processor, a loop kept busy (a flood of
// packets, or a fault of its own) must not keep the writer from standing in for the
// heartbeat: the writer comes before it.
TEST(RealtimeTest, OnOneProcessorABusyLoopLeavesTheWriterToStandInForTheHeartbeat) {
  if (geteuid() != 0) GTEST_SKIP() << "SCHED_RR for the loop needs root here";
  const platform::linux_backend::StandInTiming quick{20ms, 10ms, 60s};
  const int writes = InChild([&quick] {
    constexpr auto kBusy = 300ms;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0 || !EnterRealtime().scheduled) return -1;
    std::atomic<int> written{0};
    HidReportWriter writer(
        "writer",
        [&written](const HidReportWriter::Report&) {
          ++written;
          return 0;
        },
        std::make_shared<std::atomic<std::uint64_t>>(0), quick);
    writer.Heartbeat({0, 1}, [] { return HidReportWriter::Report{0, 1}; });
    // The loop's thread, busy without a pause.
    const auto end = std::chrono::steady_clock::now() + kBusy;
    while (std::chrono::steady_clock::now() < end) {
    }
    return written.load();
  });
  // The heartbeat and a stand-in every 20 ms after the first 30.
  EXPECT_GE(writes, 5);
}

}  // namespace
