#pragma once

// Realtime for the headless service: the loop's thread is scheduled before ordinary
// work, and the program's memory stays in RAM, so that neither a machine full of
// CPU-bound work nor memory pressure moves a heartbeat.

#include <string>
#include <thread>

namespace platform::linux_backend {

// The low realtime priority of the loop's thread: above every ordinary process, below
// the kernel's own threads and whatever else a machine runs realtime.
constexpr int kLoopRealtimePriority = 5;
// The device writers carry the heartbeat from the loop to the device, and stand in for
// it when the loop is late: they must come before the loop, so that a loop kept busy
// (by a flood of packets, or by any fault of its own) cannot keep them from the
// processor, on a machine that gives the program one. A writer spends its time asleep
// in write() or waiting for its next report, so it can never hog a core itself; what
// it takes from the loop is the few microseconds of a write.
constexpr int kDeviceWriterRealtimePriority = kLoopRealtimePriority + 1;

struct RealtimeOutcome {
  bool memoryLocked = false;
  bool scheduled = false;  // the calling thread runs SCHED_RR
  std::string missing;     // what kept either from happening, for the log; empty when both did
};

// Locks the process's memory (only when no limit can make a later allocation fail)
// and schedules the calling thread SCHED_RR at kLoopRealtimePriority. Threads that it
// makes afterwards start at normal priority again, so the helpers (resolver, log,
// syncer) never compete with the loop; the device writers are raised as they are made
// (below).
// Without the rights it logs once what is missing and leaves things as they were. Call
// it before the loop runs, from the loop's thread.
RealtimeOutcome EnterRealtime();

// Called by the thread that makes a device writer's thread, at once: once the loop runs
// realtime, the writer runs SCHED_RR at kDeviceWriterRealtimePriority, or at the loop's
// own where the limit allows no more; otherwise it stays as it is. Set by its maker, not
// by itself, so that a loop already busy on the writer's processor cannot keep it from
// ever getting there. The first time that cannot be done, the log says why.
void ScheduleDeviceWriter(std::thread& writer);

}  // namespace platform::linux_backend
