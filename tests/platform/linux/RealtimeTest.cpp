#include "platform/linux/Realtime.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

using platform::linux_backend::EnterRealtime;
using platform::linux_backend::RealtimeOutcome;

constexpr uid_t kNobody = 65534;

enum Check : int {
  kScheduled = 1 << 0,
  kMemoryLocked = 1 << 1,
  kLoopIsRoundRobin = 1 << 2,
  kHelperIsNormal = 1 << 3,
  kNamesPriorityRight = 1 << 4,
  kNamesMemlockLimit = 1 << 5,
  kLockedPagesShown = 1 << 6,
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
int InChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Policy() { return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; }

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
  if (outcome.missing.find("CAP_SYS_NICE") != std::string::npos) checks |= kNamesPriorityRight;
  if (outcome.missing.find("memlock limit") != std::string::npos) checks |= kNamesMemlockLimit;
  if (LockedKb() > 0) checks |= kLockedPagesShown;
  return checks;
}

TEST(RealtimeTest, WithTheRightsTheLoopRunsRoundRobinWithLockedMemoryAndItsHelpersDoNot) {
  if (geteuid() != 0) GTEST_SKIP() << "SCHED_RR and an unlimited memlock limit need root here";
  const int checks = InChild([] {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_MEMLOCK, &unlimited);
    return Observe(EnterRealtime());
  });
  EXPECT_EQ(checks, kScheduled | kMemoryLocked | kLoopIsRoundRobin | kHelperIsNormal | kLockedPagesShownHere);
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
  EXPECT_EQ(checks, kHelperIsNormal | kNamesPriorityRight | kNamesMemlockLimit);
}

}  // namespace
