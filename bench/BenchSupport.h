#pragma once

// What the benchmarks against the emulator share: reading the emulator's write log,
// waiting for it, statistics of the heartbeat period, what /proc says of a process, and
// the headless program run with a ping host chosen.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "EmulatorClient.h"

namespace bench {

constexpr double kPeriodMs = 500.0;

double Ms(std::uint64_t ns);

bool IsSettingsRequest(const emulator::LoggedWrite& w);
bool IsHeartbeat(const emulator::LoggedWrite& w);

// Nearest-rank percentile of sorted values.
double Percentile(const std::vector<double>& sorted, double fraction);

// The writes to that node from sequence number from on.
std::vector<emulator::LoggedWrite> WritesTo(emulator::EmulatorClient& ctl, const std::string& node,
                                            std::uint64_t from);
// The sequence number after the last logged write, from on.
std::uint64_t NextSeq(emulator::EmulatorClient& ctl, std::uint64_t from);
// The first write to the node at that sequence number or later that matches, if it has come.
std::optional<emulator::LoggedWrite> FirstWrite(emulator::EmulatorClient& ctl, const std::string& node,
                                                std::uint64_t from, bool (*matches)(const emulator::LoggedWrite&));

// Polls until done() holds; throws what when it does not within the limit.
void WaitFor(const std::function<bool()>& done, const std::string& what,
             std::chrono::milliseconds limit = std::chrono::seconds(30));

// The spread of heartbeat periods, from the times of successive heartbeats.
struct PeriodStats {
  std::size_t count = 0;
  double medianMs = 0, minMs = 0, maxMs = 0;
  double p99DeviationMs = 0, maxDeviationMs = 0;  // from 500 ms
};
PeriodStats HeartbeatPeriods(const std::vector<emulator::LoggedWrite>& writes);
// Adds the periods between successive heartbeats of one node to periods.
void AddHeartbeatPeriods(const std::vector<emulator::LoggedWrite>& writes, std::vector<double>& periods);
PeriodStats Summarize(std::vector<double> periods);

// What /proc says of a running process at one moment. Thread figures add up its threads
// alive then.
struct ProcessSample {
  std::chrono::steady_clock::time_point when;
  std::uint64_t cpuNs = 0;             // time on a processor (schedstat)
  std::uint64_t wakeups = 0;           // voluntary context switches: each a sleep it woke from
  std::uint64_t loopWakeups = 0;       // the same of the main thread, which runs the loop
  double residentMb = 0, proportionalMb = 0, anonymousMb = 0;  // smaps_rollup
  int descriptors = 0;                 // open files
  int threads = 0;
};
// Throws std::runtime_error when the process is gone.
ProcessSample SampleProcess(pid_t pid);

// Processor share (percent of one core) and wake-ups per second between two samples.
double CpuPercent(const ProcessSample& from, const ProcessSample& to);
double WakeupsPerSecond(const ProcessSample& from, const ProcessSample& to);
double LoopWakeupsPerSecond(const ProcessSample& from, const ProcessSample& to);

// How long one of the program's commands ("kestrune status", ...) may take.
constexpr auto kCommandLimit = std::chrono::seconds(10);

// The argument that starts a benchmark again only to run a program in a network
// namespace: "--in-network NAMESPACE PROGRAM ARGUMENTS...", as "ip netns exec" would,
// the namespace's resolver configuration in place of the machine's.
constexpr char kInNetwork[] = "--in-network";
// When the arguments ask for it, enters the namespace and becomes the program; gives
// the exit code of a failure to do so, nullopt when not asked.
std::optional<int> RunInNetworkIfAsked(int argc, char** argv);

// Makes sure that nothing this process starts from now on can restart the machine,
// whatever a countdown or a report asks: drops the right to reboot (CAP_SYS_BOOT) from
// what its children may ever hold. Throws std::runtime_error when it cannot.
void ForbidReboots();
// An environment entry that points the system bus at a socket nobody listens on, so
// that no logind is ever asked to reboot.
std::string NoSystemBus(const std::string& folder);

// Schedules every thread of the process SCHED_RR at that priority. Throws
// std::runtime_error when it cannot.
void ScheduleRealtime(pid_t pid, int priority);
// Pins every thread of the process to one processor, the last one online; the threads it
// makes later inherit it from their makers. Throws std::runtime_error when it cannot.
// Returns the processor.
int PinToOneProcessor(pid_t pid);

// This executable, for starting it again as the program.
std::string SelfPath();

}  // namespace bench
