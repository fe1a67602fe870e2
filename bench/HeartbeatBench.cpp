// Measures the program's link timing against the emulator's write timestamps: the
// heartbeat period over a long run, the delay from plugging a watchdog to its first
// settings request, and from that request to the first heartbeat; and the headless
// front's resident memory with a watchdog.
//
//   kestrune-bench-heartbeat [--duration SECONDS] [--plugs N] [--front headless|gui]
//                            [--ping unanswered|hung-resolver] [--load cpu] [--realtime]
//
// headless runs kestruned; gui runs kestrune on an Xvfb display of its own. Needs root
// and /dev/fuse (and Xvfb for gui). Exits 0 when every target is met, 1 when one is
// missed.
//
// --load cpu measures the heartbeats while four CPU-bound processes per core run in the
// program's own session: the bench starts them just before and kills them just after,
// and each ends by itself (an alarm) should the bench die first. --realtime starts
// kestruned with --realtime; with both, the p99 deviation must be within 1 ms and the
// worst period within 2 ms of 500.
//
// --ping runs the headless program with a ping host chosen, in a network namespace of
// the bench's own: unanswered pings a host on a veth pair that ignores echo requests;
// hung-resolver pings a name whose resolver, on an address the far side drops, never
// answers. No front can choose a host from outside, so the bench runs the headless
// program itself (this executable, started again as its own child), the host chosen
// as a user would choose it.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include "DevReader.h"
#include "EmulatorHarness.h"
#include "NetworkNamespace.h"
#include "Program.h"
#include "XvfbServer.h"
#include "base/Dispatch.h"
#include "platform/linux/ConsoleDesktop.h"
#include "platform/linux/ConsoleMessages.h"

namespace {
using namespace std::chrono_literals;
using emulator::LoggedWrite;

constexpr double kPeriodMs = 500.0;
constexpr double kMedianToleranceMs = 2.0;
constexpr double kP99DeviationLimitMs = 10.0;
// While a ping cycle waits on a host or a resolver, the heartbeat must not notice.
constexpr double kPingingMedianToleranceMs = 1.0;
constexpr double kPingingP99DeviationLimitMs = 2.0;
constexpr char kServePinging[] = "--serve-pinging";
constexpr int kLoadProcessesPerCore = 4;
// A load process outlives a killed bench by no more than this beyond the run.
constexpr int kLoadSpareSeconds = 60;
constexpr double kRealtimeP99DeviationLimitMs = 1.0;
constexpr double kRealtimeWorstDeviationLimitMs = 2.0;
constexpr char kSilentHost[] = "192.0.2.2";
constexpr char kHungName[] = "kestrune-bench.example";
constexpr double kPlugDelayLimitMs = 50.0;
// A plug's burst of notices is gathered for 2 ms, and the first tick of the link comes
// 10 ms after the device change.
constexpr double kPlugDelayMedianLimitMs = 15.0;
constexpr double kFirstContactSpreadLimitMs = 10.0;
constexpr double kResidentLimitMb = 4.5;
// The heartbeat's two wake-ups a second, and room for one more.
constexpr double kIdleLoopWakeupsLimit = 3.0;
constexpr int kMinimumDurationSeconds = 120;
constexpr auto kWaitLimit = 30s;
constexpr auto kPollStep = 5ms;

enum class PingLoad { None, Unanswered, HungResolver };

struct Options {
  int durationSeconds = kMinimumDurationSeconds;
  int plugs = 10;
  bool gui = false;
  PingLoad ping = PingLoad::None;
  bool cpuLoad = false;
  bool realtime = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--realtime") {
      options.realtime = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    if (arg == "--load") {
      if (std::string(argv[++i]) != "cpu") return false;
      options.cpuLoad = true;
      continue;
    }
    if (arg == "--front") {
      const std::string front = argv[++i];
      if (front != "headless" && front != "gui") return false;
      options.gui = front == "gui";
      continue;
    }
    if (arg == "--ping") {
      const std::string load = argv[++i];
      if (load != "unanswered" && load != "hung-resolver") return false;
      options.ping = load == "unanswered" ? PingLoad::Unanswered : PingLoad::HungResolver;
      continue;
    }
    const int value = std::atoi(argv[++i]);
    if (value <= 0) return false;
    if (arg == "--duration") {
      options.durationSeconds = value;
    } else if (arg == "--plugs") {
      options.plugs = value;
    } else {
      return false;
    }
  }
  return true;
}

double Ms(std::uint64_t ns) { return static_cast<double>(ns) / 1e6; }

bool IsSettingsRequest(const LoggedWrite& w) {
  return w.bytes.size() >= 4 && w.bytes[1] == 90 && w.bytes[2] == 95 && w.bytes[3] == 70;
}
bool IsHeartbeat(const LoggedWrite& w) { return w.bytes.size() >= 3 && w.bytes[1] == 19 && w.bytes[2] == 47; }

// Nearest-rank percentile of sorted values.
double Percentile(const std::vector<double>& sorted, double fraction) {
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
  return log.empty() ? from : log.back().seq + 1;
}

// Polls until done() holds; throws what when it does not within kWaitLimit.
void WaitFor(const std::function<bool()>& done, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(what);
    std::this_thread::sleep_for(kPollStep);
  }
}

// The write at that sequence number or later that matches, if it has come.
std::optional<LoggedWrite> FirstWrite(emulator::EmulatorClient& ctl, const std::string& node, std::uint64_t from,
                                      bool (*matches)(const LoggedWrite&)) {
  for (LoggedWrite& w : WritesTo(ctl, node, from)) {
    if (matches(w)) return std::move(w);
  }
  return std::nullopt;
}

struct FirstContact {
  double plugToRequestMs;    // from the plug to the settings request
  double requestToBeatMs;    // from the settings request to the first heartbeat
};

// Plugs a watchdog, leaving it plugged, and times its first contact: the settings
// request and the first heartbeat.
FirstContact PlugAndMeet(emulator::EmulatorClient& ctl, std::uint64_t from, std::string& node) {
  const auto plugged = ctl.Plug({});
  node = plugged.node;
  std::optional<LoggedWrite> request, heartbeat;
  WaitFor([&] { return (request = FirstWrite(ctl, node, from, IsSettingsRequest)).has_value(); },
          "no settings request after plugging " + node);
  WaitFor([&] { return (heartbeat = FirstWrite(ctl, node, request->seq, IsHeartbeat)).has_value(); },
          "no heartbeat after plugging " + node);
  return {Ms(request->monotonicNs - plugged.monotonicNs), Ms(heartbeat->monotonicNs - request->monotonicNs)};
}

// Unplugs a watchdog and waits until the program has closed its node, so that the next
// plug is surely a new device to it.
void UnplugAndPart(emulator::EmulatorClient& ctl, const std::string& node) {
  ctl.Unplug(node);
  WaitFor([&] { return ctl.Files().open == 0; }, "the program kept " + node + " open after the unplug");
}

bool Report(const char* what, double value, const char* relation, double limit, bool met, const char* unit = "ms") {
  std::printf("  %-36s %9.3f %s   target %s %.1f %s   %s\n", what, value, unit, relation, limit, unit,
              met ? "met" : "MISSED");
  return met;
}

// VmRSS of the process, in MB; negative when it cannot be read.
double ResidentMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return -1;
}

// Four CPU-bound processes per core, children of the bench and so in the session the
// program shares with it; gone when this is.
class CpuLoad {
 public:
  explicit CpuLoad(int seconds) {
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    for (long n = 0; n < cores * kLoadProcessesPerCore; ++n) {
      const pid_t child = fork();
      if (child == 0) {
        alarm(static_cast<unsigned>(seconds + kLoadSpareSeconds));
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (child > 0) children_.push_back(child);
    }
  }
  ~CpuLoad() {
    for (const pid_t child : children_) kill(child, SIGKILL);
    for (const pid_t child : children_) waitpid(child, nullptr, 0);
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;
  std::size_t Count() const { return children_.size(); }

 private:
  std::vector<pid_t> children_;
};

// How often the process's threads went to sleep and were woken again: the voluntary
// context switches of the loop's thread (the main one) and of all its threads.
struct Wakeups {
  long loop = 0;
  long all = 0;
};

long VoluntarySwitches(const std::filesystem::path& status) {
  std::ifstream file(status);
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
  }
  return 0;
}

Wakeups CountWakeups(pid_t pid) {
  const std::filesystem::path process = "/proc/" + std::to_string(pid);
  Wakeups counted{VoluntarySwitches(process / "status"), 0};
  std::error_code error;
  for (std::filesystem::directory_iterator task(process / "task", error), end; !error && task != end;
       task.increment(error)) {
    counted.all += VoluntarySwitches(task->path() / "status");
  }
  return counted;
}

// The near side, where the program runs, linked to a far side that ignores echo
// requests and forwards nothing: a resolver reached through it never answers.
struct PingNetwork {
  PingNetwork() : near("kestrune-bench-near"), far("kestrune-bench-far") {
    emulator::LinkNamespaces(near, "192.0.2.1/24", far, "192.0.2.2/24");
    far.SetSysctl("net/ipv4/icmp_echo_ignore_all", "1");
    near.Ip({"route", "add", "198.51.100.0/24", "via", "192.0.2.2"});
    near.SetResolverConfig("nameserver 198.51.100.1\noptions timeout:30 attempts:5\n");
  }
  emulator::NetworkNamespace near;
  emulator::NetworkNamespace far;
};

// Puts this process into the namespace, seeing its resolver configuration in place of
// the machine's, as "ip netns exec" does. Run before any thread exists.
void EnterNamespace(const std::string& name) {
  const int space = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (space < 0 || setns(space, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + name);
  close(space);
  const std::string resolverConfig = "/etc/netns/" + name + "/resolv.conf";
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(resolverConfig.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    throw std::runtime_error("cannot put the resolver configuration of " + name + " in place");
  }
}

// The headless program with the host added and chosen in the ping page, as a user does.
int ServePinging(const std::string& space, const std::string& host) {
  EnterNamespace(space);
  PrepareSignals();
  platform::linux_backend::ConsoleMessages messages;
  base::SetUncaughtErrorDisplay([&messages](const std::string& message) { messages.Error(message); });
  platform::linux_backend::ConsoleDesktop desktop;
  Program program(messages, desktop);
  TMainForm& main = *program.Windows().MainForm;
  main.Edit1.UserEdit(host);
  main.BitBtn1.UserClick();
  main.ComboBox1.UserSelect(main.ComboBox1.Count() - 1);
  return program.Loop().Run();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == kServePinging) {
    try {
      return ServePinging(argv[2], argv[3]);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "kestrune-bench-heartbeat: %s\n", error.what());
      return 2;
    }
  }
  Options options;
  if (!ParseOptions(argc, argv, options) || (options.gui && options.ping != PingLoad::None) ||
      (options.realtime && (options.gui || options.ping != PingLoad::None))) {
    std::fprintf(stderr,
                 "usage: kestrune-bench-heartbeat [--duration SECONDS] [--plugs N] [--front headless|gui]\n"
                 "                                [--ping unanswered|hung-resolver] [--load cpu] [--realtime]\n"
                 "                                (--ping and --realtime with the headless front, not together)\n");
    return 2;
  }
  if (options.ping != PingLoad::None) {
    if (const auto why = emulator::NetworkNamespacesUnavailableReason()) {
      std::fprintf(stderr, "kestrune-bench-heartbeat: %s\n", why->c_str());
      return 2;
    }
  }
  if (const auto why = emulator::EmulatorUnavailableReason()) {
    std::fprintf(stderr, "kestrune-bench-heartbeat: %s\n", why->c_str());
    return 2;
  }
  if (options.durationSeconds < kMinimumDurationSeconds) {
    std::printf("note: a run shorter than %d s does not count against the targets\n", kMinimumDurationSeconds);
  }

  try {
    emulator::EmulatorInstance emulatorRun(KESTRUNE_EMULATOR_BINARY);
    std::unique_ptr<PingNetwork> network;
    if (options.ping != PingLoad::None) network = std::make_unique<PingNetwork>();
    emulator::ProgramHome home({KESTRUNE_PROGRAM_BINARY, KESTRUNE_HEADLESS_BINARY,
                                std::filesystem::canonical("/proc/self/exe").string()},
                               emulatorRun);
    std::unique_ptr<emulator::XvfbServer> display;
    if (options.gui) display = std::make_unique<emulator::XvfbServer>();
    auto& ctl = emulatorRun.Client();
    // A first watchdog, there before the program starts: once it gets its heartbeat, the
    // program is up and watching for devices, and the plugs that count can begin.
    const std::string first = ctl.Plug({}).node;
    std::unique_ptr<emulator::ChildProcess> program;
    if (options.gui) {
      program = home.Start("bench", "kestrune", {"DISPLAY=" + display->Display()});
      std::printf("front: GUI (kestrune on Xvfb)\n");
    } else if (network) {
      const std::string host = options.ping == PingLoad::Unanswered ? kSilentHost : kHungName;
      const std::string self = std::filesystem::canonical("/proc/self/exe").filename().string();
      program = home.Start("bench", self, {}, {kServePinging, network->near.Name(), host});
      std::printf("front: headless, pinging %s (%s)\n", host.c_str(),
                  options.ping == PingLoad::Unanswered ? "a host that does not answer" : "a resolver that never answers");
    } else {
      program = home.Start("bench", "kestruned", {},
                           options.realtime ? std::vector<std::string>{"--realtime"} : std::vector<std::string>{});
      std::printf("front: headless (kestruned%s)\n", options.realtime ? " --realtime" : "");
    }
    WaitFor([&] { return FirstWrite(ctl, first, 0, IsHeartbeat).has_value() || !program->Running(); },
            "the program never fed the first watchdog");
    if (!program->Running()) throw std::runtime_error("the program ended: " + home.Errors("bench"));
    UnplugAndPart(ctl, first);

    std::printf("plug to first settings request, %d plugs...\n", options.plugs);
    std::vector<double> plugDelays;
    std::vector<double> contactSpreads;
    std::string node;
    std::uint64_t from = 0;
    for (int i = 0; i < options.plugs; ++i) {
      from = NextSeq(ctl, from);
      const FirstContact contact = PlugAndMeet(ctl, from, node);
      plugDelays.push_back(contact.plugToRequestMs);
      contactSpreads.push_back(contact.requestToBeatMs);
      if (i + 1 < options.plugs) UnplugAndPart(ctl, node);
    }

    const double residentAfterPlugsMb = ResidentMb(program->Pid());
    std::printf("heartbeats for %d s...\n", options.durationSeconds);
    const std::uint64_t heartbeatsFrom = NextSeq(ctl, from);
    const Wakeups wakeupsBefore = CountWakeups(program->Pid());
    {
      std::unique_ptr<CpuLoad> load;
      if (options.cpuLoad) {
        load = std::make_unique<CpuLoad>(options.durationSeconds);
        std::printf("  under the load of %zu CPU-bound processes\n", load->Count());
      }
      std::this_thread::sleep_for(std::chrono::seconds(options.durationSeconds));
    }
    const Wakeups wakeupsAfter = CountWakeups(program->Pid());
    const double loopWakeups = static_cast<double>(wakeupsAfter.loop - wakeupsBefore.loop) / options.durationSeconds;
    const double allWakeups = static_cast<double>(wakeupsAfter.all - wakeupsBefore.all) / options.durationSeconds;
    std::vector<double> periods;
    std::uint64_t previous = 0;
    for (const LoggedWrite& w : WritesTo(ctl, node, heartbeatsFrom)) {
      if (!IsHeartbeat(w)) continue;
      if (previous != 0) periods.push_back(Ms(w.monotonicNs - previous));
      previous = w.monotonicNs;
    }
    if (!program->Running()) throw std::runtime_error("the program ended: " + home.Errors("bench"));
    // The target is for the program that has run a while with its watchdog: start-up
    // maps more, and lets it go a few seconds in.
    const double residentMb = ResidentMb(program->Pid());
    program->Terminate();
    if (periods.size() < 2) throw std::runtime_error("too few heartbeats to measure");

    std::vector<double> sortedPeriods = periods;
    std::sort(sortedPeriods.begin(), sortedPeriods.end());
    std::vector<double> deviations;
    for (const double p : periods) deviations.push_back(std::abs(p - kPeriodMs));
    std::sort(deviations.begin(), deviations.end());
    std::sort(plugDelays.begin(), plugDelays.end());
    std::sort(contactSpreads.begin(), contactSpreads.end());

    const double median = Percentile(sortedPeriods, 0.5);
    const double medianPlug = Percentile(plugDelays, 0.5);
    const double p99 = Percentile(deviations, 0.99);
    const double worstPlug = plugDelays.back();
    const double worstSpread = contactSpreads.back();
    std::printf("\n%zu heartbeat periods: median %.3f ms, min %.3f ms, max %.3f ms\n", periods.size(), median,
                sortedPeriods.front(), sortedPeriods.back());
    std::printf("  max deviation from 500 ms:           %9.3f ms\n", deviations.back());
    std::printf("plug to first settings request: median %.3f ms, max %.3f ms over %zu plugs\n",
                medianPlug, worstPlug, plugDelays.size());
    std::printf("settings request to first heartbeat: median %.3f ms, max %.3f ms\n", Percentile(contactSpreads, 0.5),
                worstSpread);
    std::printf("wake-ups idle with a watchdog: %.2f a second on the loop's thread, %.2f in all threads\n",
                loopWakeups, allWakeups);
    std::printf("\ntargets:\n");
    bool met = true;
    const bool pinging = options.ping != PingLoad::None;
    const double medianTolerance = pinging ? kPingingMedianToleranceMs : kMedianToleranceMs;
    const double p99Limit = pinging ? kPingingP99DeviationLimitMs : kP99DeviationLimitMs;
    met &= Report("median period, off 500 ms by", std::abs(median - kPeriodMs), "<=", medianTolerance,
                  std::abs(median - kPeriodMs) <= medianTolerance);
    met &= Report("p99 deviation from 500 ms", p99, "<=", p99Limit, p99 <= p99Limit);
    met &= Report("plug to first request (median)", medianPlug, "<=", kPlugDelayMedianLimitMs,
                  medianPlug <= kPlugDelayMedianLimitMs);
    met &= Report("plug to first request (worst)", worstPlug, "<=", kPlugDelayLimitMs, worstPlug <= kPlugDelayLimitMs);
    // The requests and the first heartbeat go out on one tick of the link.
    met &= Report("request to first heartbeat (worst)", worstSpread, "<=", kFirstContactSpreadLimitMs,
                  worstSpread <= kFirstContactSpreadLimitMs);
    if (options.cpuLoad && options.realtime) {
      met &= Report("p99 deviation, loaded, realtime", p99, "<=", kRealtimeP99DeviationLimitMs,
                    p99 <= kRealtimeP99DeviationLimitMs);
      met &= Report("worst deviation, loaded, realtime", deviations.back(), "<=", kRealtimeWorstDeviationLimitMs,
                    deviations.back() <= kRealtimeWorstDeviationLimitMs);
    }
    if (!options.gui && !pinging && !options.cpuLoad) {
      met &= Report("loop wake-ups a second, idle", loopWakeups, "<=", kIdleLoopWakeupsLimit,
                    loopWakeups <= kIdleLoopWakeupsLimit, "/s");
    }
    std::printf("  %-36s %9.3f MB   (no target: start-up)\n", "resident memory just after the plugs",
                residentAfterPlugsMb);
    if (options.gui) {
      std::printf("  %-36s %9.3f MB   (no target for the GUI)\n", "resident memory with a watchdog", residentMb);
    } else {
      met &= Report("resident memory with a watchdog", residentMb, "<=", kResidentLimitMb,
                    residentMb > 0 && residentMb <= kResidentLimitMb, "MB");
    }
    if (options.durationSeconds < kMinimumDurationSeconds) {
      std::printf("\nrun too short to judge the targets (at least %d s)\n", kMinimumDurationSeconds);
      return 1;
    }
    std::printf("\n%s\n", met ? "all targets met" : "targets NOT met");
    return met ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrune-bench-heartbeat: %s\n", error.what());
    return 2;
  }
}
