#include "platform/linux/session/Realtime.h"

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "base/Log.h"

namespace platform::linux_backend {
namespace {

// What the loop's calls may use of its stack is faulted in now, so that no heartbeat
// waits for a page; the rest of the stack, and every later mapping, is locked as it is
// first touched (MCL_ONFAULT), so locking costs no more memory than the program uses.
constexpr std::size_t kPrefaultedStackBytes = 256 * 1024;

// Set once the loop's thread runs SCHED_RR; read by every device writer as it starts.
std::atomic<bool> loopIsRealtime{false};
std::atomic_flag writerRefusalLogged;

// The effective set as the kernel shows it, without a library for one bit.
bool HasCapability(int capability) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    const std::uint64_t effective = std::stoull(line.substr(7), nullptr, 16);
    return (effective >> capability) & 1u;
  }
  return false;
}

std::string LimitText(rlim_t limit) { return limit == RLIM_INFINITY ? "unlimited" : std::to_string(limit); }

__attribute__((noinline)) void PrefaultStack() {
  volatile char stack[kPrefaultedStackBytes];
  for (std::size_t offset = 0; offset < sizeof stack; offset += 4096) stack[offset] = 0;
}

// With MCL_FUTURE, every later mapping counts against the memlock limit, and one past
// it fails: a new thread's stack, a malloc arena. A program that runs for months must
// not meet that, so memory is locked only when nothing limits it.
bool LockMemory(std::string& missing) {
  rlimit limit{};
  getrlimit(RLIMIT_MEMLOCK, &limit);
  if (limit.rlim_cur != RLIM_INFINITY && !HasCapability(CAP_IPC_LOCK)) {
    missing = "memory not locked: the memlock limit is " + LimitText(limit.rlim_cur) +
              " bytes, not unlimited, and there is no CAP_IPC_LOCK";
    return false;
  }
  if (mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) != 0) {
    missing = std::string("memory not locked: ") + std::strerror(errno);
    return false;
  }
  PrefaultStack();
  return true;
}

// Why SCHED_RR at priority was refused with error, for the log.
std::string Refusal(int error, int priority) {
  rlimit limit{};
  getrlimit(RLIMIT_RTPRIO, &limit);
  if (error == EPERM) {
    return "normal priority: no CAP_SYS_NICE, and the realtime priority limit is " + LimitText(limit.rlim_cur) +
           " (SCHED_RR " + std::to_string(priority) + " needs at least that)";
  }
  return std::string("normal priority: ") + std::strerror(error);
}

// Schedules the calling thread SCHED_RR at priority; says in missing why it could not.
bool ScheduleRoundRobin(int priority, std::string& missing) {
  sched_param parameter{};
  parameter.sched_priority = priority;
  // SCHED_RESET_ON_FORK: the threads made from here on start at normal priority.
  if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &parameter) == 0) return true;
  missing = Refusal(errno, priority);
  return false;
}

// The same for another thread of the process.
bool ScheduleRoundRobin(std::thread& thread, int priority, std::string& missing) {
  sched_param parameter{};
  parameter.sched_priority = priority;
  const int error = pthread_setschedparam(thread.native_handle(), SCHED_RR, &parameter);
  if (error == 0) return true;
  missing = Refusal(error, priority);
  return false;
}

}  // namespace

RealtimeOutcome EnterRealtime() {
  RealtimeOutcome outcome;
  std::string memoryMissing;
  std::string scheduleMissing;
  outcome.memoryLocked = LockMemory(memoryMissing);
  outcome.scheduled = ScheduleRoundRobin(kLoopRealtimePriority, scheduleMissing);
  loopIsRealtime = outcome.scheduled;
  outcome.missing = memoryMissing;
  if (!scheduleMissing.empty()) outcome.missing += (outcome.missing.empty() ? "" : "; ") + scheduleMissing;
  if (outcome.missing.empty()) {
    base::LogInfo("realtime: memory locked, loop at SCHED_RR " + std::to_string(kLoopRealtimePriority));
  } else {
    base::LogWarning("realtime: " + outcome.missing);
  }
  return outcome;
}

void ScheduleDeviceWriter(std::thread& writer) {
  if (!loopIsRealtime) return;
  std::string missing;
  if (ScheduleRoundRobin(writer, kDeviceWriterRealtimePriority, missing)) return;
  // Beside the loop at its own priority, a busy loop still lets the writer run after
  // its time slice; below it, not at all.
  std::string alsoMissing;
  const bool besideLoop = ScheduleRoundRobin(writer, kLoopRealtimePriority, alsoMissing);
  if (writerRefusalLogged.test_and_set()) return;
  base::LogWarning(besideLoop ? "realtime: the device writers run at the loop's own priority, not above it: " + missing
                              : "realtime: the device writers stay at " + missing);
}

}  // namespace platform::linux_backend
