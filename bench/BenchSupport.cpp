#include "BenchSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>


namespace bench {
namespace fs = std::filesystem;
using emulator::LoggedWrite;

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(5);

// The number after "Key:" in a /proc file of "Key: value" lines, 0 when absent.
double FieldOf(const std::string& path, const std::string& key) {
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    // The match must start the line and end at the colon, so "Pss" does not take a "Pss_Anon:"
    // line, nor "voluntary_ctxt_switches" the "nonvoluntary_ctxt_switches" one.
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':') {
      // atof skips the blanks before the number and stops at the unit: "Rss:   2048 kB" gives
      // 2048.
      return std::atof(line.c_str() + key.size() + 1);
    }
  }
  return 0;
}

// Puts this process into the namespace, seeing its resolver configuration in place of
// the machine's, as "ip netns exec" does. Run before any thread exists.
void EnterNamespace(const std::string& name) {
  const int space = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  // setns moves only the calling thread, which is why no other thread may exist yet.
  if (space < 0 || setns(space, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + name);
  close(space);
  const std::string resolverConfig = "/etc/netns/" + name + "/resolv.conf";
  // The order matters: a mount namespace of its own first, then private propagation, so that the
  // bind mount over /etc/resolv.conf does not spread back to the rest of the machine.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(resolverConfig.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    throw std::runtime_error("cannot put the resolver configuration of " + name + " in place");
  }
}

}  // namespace

double Ms(std::uint64_t ns) { return static_cast<double>(ns) / 1e6; }

bool IsSettingsRequest(const LoggedWrite& w) {
  // The size is tested first, so a short write is simply no match; byte 0 is not compared.
  return w.bytes.size() >= 4 && w.bytes[1] == 90 && w.bytes[2] == 95 && w.bytes[3] == 70;
}
bool IsHeartbeat(const LoggedWrite& w) { return w.bytes.size() >= 3 && w.bytes[1] == 19 && w.bytes[2] == 47; }

double Percentile(const std::vector<double>& sorted, double fraction) {
  // With 10 values, 0.5 gives rank 5 (index 4) and 0.99 gives rank 10 (index 9). The clamp lifts
  // rank 0 to 1; the vector must hold at least one value.
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

std::vector<LoggedWrite> WritesTo(emulator::EmulatorClient& ctl, const std::string& node, std::uint64_t from) {
  std::vector<LoggedWrite> writes;
  for (auto& w : ctl.Log(from)) {
    if (w.node == node) writes.push_back(std::move(w));
  }
  return writes;
}

std::uint64_t NextSeq(emulator::EmulatorClient& ctl, std::uint64_t from) {
  const auto log = ctl.Log(from);
  // If the last entry is 41 the result is 42; an empty log returns from unchanged, so a caller's
  // position is not lost.
  return log.empty() ? from : log.back().seq + 1;
}

std::optional<LoggedWrite> FirstWrite(emulator::EmulatorClient& ctl, const std::string& node, std::uint64_t from,
                                      bool (*matches)(const LoggedWrite&)) {
  for (LoggedWrite& w : WritesTo(ctl, node, from)) {
    if (matches(w)) return std::move(w);
  }
  return std::nullopt;
}

void WaitFor(const std::function<bool()>& done, const std::string& what, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it is tried at least once, and once more after
  // the last sleep. A done() that blocks is not cut short.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(what);
    std::this_thread::sleep_for(kPollStep);
  }
}

void AddHeartbeatPeriods(const std::vector<LoggedWrite>& writes, std::vector<double>& periods) {
  // 0 stands for no heartbeat yet, so n heartbeats add n - 1 periods. It starts afresh with each
  // call, so no period spans two calls' writes. The writes must be in time order, as the
  // subtraction is unsigned.
  std::uint64_t previous = 0;
  for (const LoggedWrite& w : writes) {
    if (!IsHeartbeat(w)) continue;
    if (previous != 0) periods.push_back(Ms(w.monotonicNs - previous));
    previous = w.monotonicNs;
  }
}

PeriodStats HeartbeatPeriods(const std::vector<LoggedWrite>& writes) {
  std::vector<double> periods;
  AddHeartbeatPeriods(writes, periods);
  return Summarize(std::move(periods));
}

PeriodStats Summarize(std::vector<double> periods) {
  PeriodStats stats;
  stats.count = periods.size();
  // Percentile, front and back all need a value, so an empty input returns the zeroed stats.
  if (periods.empty()) return stats;
  std::vector<double> deviations;
  // Deviations need a sort of their own, as their order differs from the periods': 499, 500 and
  // 503 ms deviate by 1, 0 and 3, giving a median of 500 and a p99 deviation of 3.
  for (const double p : periods) deviations.push_back(std::abs(p - kPeriodMs));
  std::sort(periods.begin(), periods.end());
  std::sort(deviations.begin(), deviations.end());
  stats.medianMs = Percentile(periods, 0.5);
  stats.minMs = periods.front();
  stats.maxMs = periods.back();
  stats.p99DeviationMs = Percentile(deviations, 0.99);
  stats.maxDeviationMs = deviations.back();
  return stats;
}

ProcessSample SampleProcess(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  ProcessSample sample;
  sample.when = std::chrono::steady_clock::now();
  std::error_code error;
  for (const auto& task : fs::directory_iterator(proc / "task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    std::uint64_t runNs = 0;
    // The first field of schedstat is the time run in nanoseconds. A thread that ends after being
    // listed fails this read and adds no time.
    if (schedstat >> runNs) sample.cpuNs += runNs;
    const std::string status = (task.path() / "status").string();
    const auto switches = static_cast<std::uint64_t>(FieldOf(status, "voluntary_ctxt_switches"));
    sample.wakeups += switches;
    // The main thread's id equals the process id.
    if (task.path().filename() == std::to_string(pid)) sample.loopWakeups = switches;
    ++sample.threads;
  }
  if (error || sample.threads == 0) throw std::runtime_error("process " + std::to_string(pid) + " is gone");
  const std::string rollup = (proc / "smaps_rollup").string();
  // The kernel gives these figures in kB: 4608 kB becomes 4.5 MB.
  sample.residentMb = FieldOf(rollup, "Rss") / 1024.0;
  sample.proportionalMb = FieldOf(rollup, "Pss") / 1024.0;
  sample.anonymousMb = FieldOf(rollup, "Anonymous") / 1024.0;
  for (const auto& entry : fs::directory_iterator(proc / "fd", error)) {
    (void)entry;
    ++sample.descriptors;
  }
  return sample;
}

double CpuPercent(const ProcessSample& from, const ProcessSample& to) {
  const double wallNs = std::chrono::duration<double, std::nano>(to.when - from.when).count();
  // 5 ms of processor time over 10 s gives 0.05 %. Several busy threads can take the figure above
  // 100.
  return wallNs <= 0 ? 0 : 100.0 * static_cast<double>(to.cpuNs - from.cpuNs) / wallNs;
}

double WakeupsPerSecond(const ProcessSample& from, const ProcessSample& to) {
  const double seconds = std::chrono::duration<double>(to.when - from.when).count();
  return seconds <= 0 ? 0 : static_cast<double>(to.wakeups - from.wakeups) / seconds;
}

double LoopWakeupsPerSecond(const ProcessSample& from, const ProcessSample& to) {
  const double seconds = std::chrono::duration<double>(to.when - from.when).count();
  return seconds <= 0 ? 0 : static_cast<double>(to.loopWakeups - from.loopWakeups) / seconds;
}

std::optional<int> RunInNetworkIfAsked(int argc, char** argv) {
  if (argc < 4 || std::string(argv[1]) != kInNetwork) return std::nullopt;
  try {
    EnterNamespace(argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 2;
  }
  // execv returns only on failure. The program keeps the namespaces just entered, and argv + 3
  // makes its own path its argv[0].
  execv(argv[3], argv + 3);
  std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[3], std::strerror(errno));
  return 2;
}

void ForbidReboots() {
  // The bounding set limits what execve can grant, even to root, and children inherit it through
  // fork; this process keeps the capabilities it already holds.
  if (prctl(PR_CAPBSET_DROP, CAP_SYS_BOOT, 0, 0, 0) != 0) {
    throw std::runtime_error("cannot drop the right to reboot from this bench's children");
  }
}

std::string NoSystemBus(const std::string& folder) {
  return "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder + "/no-system-bus";
}

int PinToOneProcessor(pid_t pid) {
  const int processor = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))) - 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const pid_t thread = std::stoi(task.path().filename().string());
    if (sched_setaffinity(thread, sizeof set, &set) != 0) {
      throw std::runtime_error("cannot pin thread " + std::to_string(thread) + " to processor " +
                               std::to_string(processor) + ": " + std::strerror(errno));
    }
  }
  if (error) throw std::runtime_error("process " + std::to_string(pid) + " is gone");
  return processor;
}

void ScheduleRealtime(pid_t pid, int priority) {
  sched_param parameter{};
  parameter.sched_priority = priority;
  std::error_code error;
  // Linux schedules each thread separately, so setting the process id alone would change only the
  // main thread.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const pid_t thread = std::stoi(task.path().filename().string());
    if (sched_setscheduler(thread, SCHED_RR, &parameter) != 0) {
      throw std::runtime_error("cannot schedule thread " + std::to_string(thread) + " SCHED_RR " +
                               std::to_string(priority) + ": " + std::strerror(errno));
    }
  }
  if (error) throw std::runtime_error("process " + std::to_string(pid) + " is gone");
}

// The link is resolved here because in another process /proc/self/exe would name that process's
// own executable.
std::string SelfPath() { return fs::canonical("/proc/self/exe").string(); }

}  // namespace bench
