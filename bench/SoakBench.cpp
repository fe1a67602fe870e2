// A soak of the real program against the emulator: for a bounded time (10 minutes by
// default) watchdogs are plugged and unplugged every half second and fake GPUs are
// added, dropped off the bus and removed every second (20 s of it, then 5 s of rest, in
// which the heartbeat's own period shows), input reports are injected at 1 kHz, the
// steady watchdog's writes stall for a few seconds now and then, 127.0.0.1 is pinged
// (chosen with the program's own "ping" command), and the program's commands (status,
// stats, log, sound, hold) are sent to it every two seconds. It checks, and prints as
// figures: no crash; every command answered; no write to a watchdog after its unplug;
// every heartbeat well formed; resident memory, anonymous memory and open descriptors
// flat after the warm-up; the heartbeat period; an end within 3 s of SIGTERM.
//
//   kestrune-bench-soak [--duration SECONDS] [--warmup SECONDS] [--front headless|gui]
//                       [--ping on|off]
//
// headless runs kestruned, gui kestrune on an Xvfb display of its own. Needs root and
// /dev/fuse (and Xvfb for gui). Exits 0 when every check holds, 1 when one fails, 2
// when it cannot run.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "EmulatorHarness.h"
#include "XvfbServer.h"

namespace {
using namespace std::chrono_literals;
using emulator::LoggedWrite;
using namespace bench;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultDurationSeconds = 600;
constexpr int kDefaultWarmupSeconds = 60;
constexpr auto kPlugStep = 500ms;
constexpr int kChurnSteps = 40;       // 20 s of a plug or an unplug every half second,
constexpr int kChurnCycleSteps = 50;  // then 5 s of rest
constexpr auto kInjectStep = 1ms;
constexpr auto kGpuStep = 1s;
constexpr auto kStallEvery = 20s;
constexpr char kStallSeconds[] = "3";
constexpr auto kStallLasts = 6s;
constexpr auto kSampleStep = 5s;
constexpr auto kLogStep = 2s;
constexpr char kPingHost[] = "127.0.0.1";
// Growth after the warm-up that still counts as flat: allocator slack, not a leak.
constexpr double kResidentGrowthLimitMb = 0.5;
constexpr double kAnonymousGrowthLimitMb = 0.25;
constexpr int kDescriptorGrowthLimit = 0;
constexpr auto kEndLimit = 3s;
constexpr std::size_t kInputDataLength = 64;
constexpr auto kCommandStep = 2s;
// Commands that change nothing a reboot could follow from.
const std::vector<std::vector<std::string>> kCommands = {
    {"status"}, {"stats"}, {"log"}, {"sound", "on"}, {"sound", "off"}, {"hold", "on"}, {"hold", "off"},
};

struct Options {
  int durationSeconds = kDefaultDurationSeconds;
  int warmupSeconds = kDefaultWarmupSeconds;
  bool gui = false;
  bool ping = true;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const std::string value = argv[i + 1];
    if (arg == "--front" && (value == "headless" || value == "gui")) {
      options.gui = value == "gui";
    } else if (arg == "--ping" && (value == "on" || value == "off")) {
      options.ping = value == "on";
    } else if (arg == "--duration" && std::atoi(value.c_str()) > 0) {
      options.durationSeconds = std::atoi(value.c_str());
    } else if (arg == "--warmup" && std::atoi(value.c_str()) >= 0) {
      options.warmupSeconds = std::atoi(value.c_str());
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && options.warmupSeconds < options.durationSeconds;
}

std::uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// A load that runs on a thread of its own with a control connection of its own, every
// step until stopped; counts its rounds and keeps its first error.
class Load {
 public:
  Load(const std::string& socket, Clock::duration step, std::function<void(emulator::EmulatorClient&)> round)
      : thread_([this, socket, step, round = std::move(round)] {
          try {
            emulator::EmulatorClient ctl(socket);
            for (auto next = Clock::now(); !stop_; next += step) {
              round(ctl);
              ++rounds_;
              std::this_thread::sleep_until(next + step);
            }
          } catch (const std::exception& error) {
            std::lock_guard lock(mutex_);
            error_ = error.what();
          }
        }) {}
  ~Load() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t Rounds() const { return rounds_; }
  std::string Error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> rounds_{0};
  std::mutex mutex_;
  std::string error_;
  std::thread thread_;
};

// When a node was unplugged, until it was plugged again: no write to it may come then.
struct Absence {
  std::string node;
  std::uint64_t fromNs = 0;
  std::uint64_t untilNs = UINT64_MAX;
};

class PlugHistory {
 public:
  void Plugged(const std::string& node, std::uint64_t ns) {
    std::lock_guard lock(mutex_);
    changes_.push_back(ns);
    for (Absence& absence : absences_) {
      if (absence.node == node && absence.untilNs == UINT64_MAX) absence.untilNs = ns;
    }
  }
  void Unplugged(const std::string& node, std::uint64_t ns) {
    std::lock_guard lock(mutex_);
    changes_.push_back(ns);
    absences_.push_back({node, ns});
  }
  // Whether the write came while its node was unplugged.
  bool WhileAbsent(const LoggedWrite& w) {
    std::lock_guard lock(mutex_);
    return std::any_of(absences_.begin(), absences_.end(), [&](const Absence& a) {
      return a.node == w.node && w.monotonicNs > a.fromNs && w.monotonicNs < a.untilNs;
    });
  }
  // Any other device change: a GPU's comes as a notice too.
  void Changed(std::uint64_t ns) {
    std::lock_guard lock(mutex_);
    changes_.push_back(ns);
  }
  // Whether a device change came between the two times, or so shortly before the first
  // that the program saw it only after: each one starts the link over with its quick
  // first tick, as it must.
  bool ChangeBetween(std::uint64_t fromNs, std::uint64_t untilNs) {
    constexpr std::uint64_t kNoticeDelayNs = 50'000'000;
    std::lock_guard lock(mutex_);
    return std::any_of(changes_.begin(), changes_.end(),
                       [&](std::uint64_t ns) { return ns + kNoticeDelayNs > fromNs && ns < untilNs; });
  }

 private:
  std::mutex mutex_;
  std::vector<Absence> absences_;
  std::vector<std::uint64_t> changes_;
};

// A heartbeat as the watchdog must get it: the report ID 0, the code, the hold marker
// in both its bytes or in neither, this year and a real month, day, hour and minute,
// zeros after them, and as long as the device's output report.
bool WellFormedHeartbeat(const LoggedWrite& w, std::size_t reportLength) {
  const auto& b = w.bytes;
  if (b.size() != reportLength || b.size() < 10 || b[0] != 0) return false;
  if (!((b[3] == 0 && b[4] == 0) || (b[3] == 20 && b[4] == 20))) return false;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int year = (local.tm_year + 1900 + 48) % 256;
  if (b[5] != year || b[6] < 1 || b[6] > 12 || b[7] < 1 || b[7] > 31 || b[8] > 23 || b[9] > 59) return false;
  return std::all_of(b.begin() + 10, b.end(), [](std::uint8_t byte) { return byte == 0; });
}

bool Check(const char* what, bool holds, const std::string& detail) {
  std::printf("  %-44s %-6s %s\n", what, holds ? "holds" : "FAILED", detail.c_str());
  return holds;
}

std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs("usage: kestrune-bench-soak [--duration SECONDS] [--warmup SECONDS] [--front headless|gui]\n"
               "                           [--ping on|off]\n",
               stderr);
    return 2;
  }
  if (const auto why = emulator::EmulatorUnavailableReason()) {
    std::fprintf(stderr, "kestrune-bench-soak: %s\n", why->c_str());
    return 2;
  }
  if (options.gui) {
    if (const auto why = emulator::XvfbServer::UnavailableReason()) {
      std::fprintf(stderr, "kestrune-bench-soak: %s\n", why->c_str());
      return 2;
    }
  }

  try {
    ForbidReboots();
    emulator::EmulatorInstance emulatorRun(KESTRUNE_EMULATOR_BINARY);
    emulator::ProgramHome home({KESTRUNE_PROGRAM_BINARY, KESTRUNE_HEADLESS_BINARY}, emulatorRun);
    std::unique_ptr<emulator::XvfbServer> display;
    if (options.gui) display = std::make_unique<emulator::XvfbServer>();
    auto& ctl = emulatorRun.Client();
    const std::string socket = (emulatorRun.StateDir() / "control.sock").string();

    // The steady watchdog, plugged for the whole soak: it is listed first, so it is the
    // one fed while the others come and go.
    const std::string steady = ctl.Plug({}).node;
    const std::string noBus = NoSystemBus(home.BinFolder().string());
    const std::string executable = options.gui ? "kestrune" : "kestruned";
    std::vector<std::string> environment = {noBus};
    if (options.gui) environment.push_back("DISPLAY=" + display->Display());
    std::unique_ptr<emulator::ChildProcess> program = home.Start("soak", executable, environment);
    // One of the program's commands to the running instance; its exit code, -1 when it
    // did not end in time.
    std::mutex commandMutex;
    int commandRuns = 0;
    const auto command = [&](const std::vector<std::string>& words) {
      std::unique_ptr<emulator::ChildProcess> run;
      {
        std::lock_guard lock(commandMutex);
        run = home.Start("command-" + std::to_string(commandRuns++ % 2), executable, environment, words);
      }
      return run->WaitExit(kCommandLimit).value_or(-1);
    };
    std::printf("front: %s; %d s, the first %d s warm-up%s\n", options.gui ? "GUI (kestrune on Xvfb)" : "headless (kestruned)",
                options.durationSeconds, options.warmupSeconds, options.ping ? "; pinging 127.0.0.1" : "");
    WaitFor([&] { return FirstWrite(ctl, steady, 0, IsHeartbeat).has_value() || !program->Running(); },
            "the program never fed the steady watchdog");
    if (!program->Running()) throw std::runtime_error("the program ended: " + home.Errors("soak"));
    if (options.ping && command({"ping", kPingHost}) != 0) throw std::runtime_error("the ping command failed");
    std::fflush(stdout);

    PlugHistory plugs;
    std::string churned;
    std::atomic<bool> resting{false};
    std::atomic<std::uint64_t> plugSteps{0}, gpuSteps{0};
    Load plugger(socket, kPlugStep, [&, round = 0](emulator::EmulatorClient& c) mutable {
      // A rest now and then, with the churned watchdog away, in which the heartbeat's
      // own period shows.
      resting = round++ % kChurnCycleSteps >= kChurnSteps;
      if (resting && churned.empty()) return;
      ++plugSteps;
      if (churned.empty()) {
        const auto plugged = c.Plug({});
        plugs.Plugged(plugged.node, plugged.monotonicNs);
        churned = plugged.node;
      } else {
        c.Unplug(churned);
        plugs.Unplugged(churned, MonotonicNs());
        churned.clear();
      }
    });
    std::vector<std::uint8_t> report(kInputDataLength);
    std::uint8_t counter = 0;
    Load injector(socket, kInjectStep, [&](emulator::EmulatorClient& c) {
      // A report of no known kind, changing each time, as a device's noise would be.
      report[0] = 1;
      report[1] = 2;
      report[2] = 3;
      report[3] = ++counter;
      c.Inject(steady, report);
    });
    std::string gpu;
    int gpuPhase = 0;
    Load gpus(socket, kGpuStep, [&](emulator::EmulatorClient& c) {
      if (resting && gpuPhase % 3 == 0) return;
      ++gpuSteps;
      plugs.Changed(MonotonicNs());
      switch (gpuPhase++ % 3) {
        case 0: gpu = c.AddGpu(); break;
        case 1: c.DropGpu(gpu); break;
        default: c.RemoveGpu(gpu); break;
      }
    });
    bool stalled = false;
    std::mutex stallMutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stallSpans;  // while the steady watchdog's writes may wait
    Load staller(socket, kStallLasts, [&, rounds = 0](emulator::EmulatorClient& c) mutable {
      // Every kStallEvery, the steady watchdog's writes stall for one step.
      const bool stall = rounds++ % (kStallEvery / kStallLasts) == 1;
      if (stall != stalled) {
        c.Call(stall ? std::vector<std::string>{"writes", steady, "stall", kStallSeconds}
                     : std::vector<std::string>{"writes", steady, "work"});
        std::lock_guard lock(stallMutex);
        if (stall) {
          stallSpans.emplace_back(MonotonicNs(), UINT64_MAX);
        } else {
          // A write taken in the stall still waits its time out.
          stallSpans.back().second = MonotonicNs() + std::stoull(kStallSeconds) * 1000000000u;
        }
      }
      stalled = stall;
    });

    std::atomic<int> commandsSent{0}, commandsFailed{0};
    std::string firstFailedCommand;
    Load commands(socket, kCommandStep, [&](emulator::EmulatorClient&) {
      const auto& words = kCommands[static_cast<std::size_t>(commandsSent++) % kCommands.size()];
      const int code = command(words);
      if (code != 0 && commandsFailed++ == 0) firstFailedCommand = words.front() + " gave " + std::to_string(code);
    });

    const auto start = Clock::now();
    const auto warmEnd = start + std::chrono::seconds(options.warmupSeconds);
    const auto end = start + std::chrono::seconds(options.durationSeconds);
    std::vector<ProcessSample> samples;  // after the warm-up
    std::vector<double> periods, stalledPeriods, quietPeriods;
    std::map<std::string, std::size_t> reportLengths;
    std::uint64_t from = NextSeq(ctl, 0), writes = 0, heartbeats = 0, malformed = 0, afterUnplug = 0;
    LoggedWrite previousSteady;
    std::string firstMalformed;
    auto nextSample = start;
    auto nextLog = start + kLogStep;
    for (auto now = Clock::now(); now < end && program->Running(); now = Clock::now()) {
      if (now >= nextSample) {
        if (now >= warmEnd) samples.push_back(SampleProcess(program->Pid()));
        nextSample += kSampleStep;
      }
      if (now >= nextLog) {
        for (LoggedWrite& w : ctl.Log(from)) {
          from = w.seq + 1;
          ++writes;
          if (plugs.WhileAbsent(w)) ++afterUnplug;
          if (IsSettingsRequest(w)) reportLengths[w.node] = w.bytes.size();
          if (!IsHeartbeat(w)) continue;
          ++heartbeats;
          const auto length = reportLengths.find(w.node);
          if (length == reportLengths.end() || !WellFormedHeartbeat(w, length->second)) {
            if (++malformed == 1) firstMalformed = w.node + " " + emulator::HexBytes(w.bytes);
          }
          if (w.node == steady) {
            if (previousSteady.monotonicNs != 0) {
              const std::uint64_t begin = previousSteady.monotonicNs, finish = w.monotonicNs;
              std::lock_guard lock(stallMutex);
              const bool touchesStall = std::any_of(stallSpans.begin(), stallSpans.end(), [&](const auto& span) {
                return begin < span.second && finish > span.first;
              });
              const double period = Ms(finish - begin);
              (touchesStall ? stalledPeriods : periods).push_back(period);
              if (!touchesStall && !plugs.ChangeBetween(begin, finish)) quietPeriods.push_back(period);
            }
            previousSteady = w;
          }
        }
        nextLog += kLogStep;
      }
      std::this_thread::sleep_until(std::min(nextSample, nextLog));
    }
    const bool survived = program->Running();
    plugger.Stop();
    injector.Stop();
    gpus.Stop();
    staller.Stop();
    commands.Stop();
    const auto terminating = Clock::now();
    const int exitCode = program->Terminate();
    const double endMs = std::chrono::duration<double, std::milli>(Clock::now() - terminating).count();

    std::printf("\nload: %llu plugs and unplugs, %llu reports injected (%.0f a second), %llu GPU steps, "
                "%llu stall steps\n",
                static_cast<unsigned long long>(plugSteps), static_cast<unsigned long long>(injector.Rounds()),
                static_cast<double>(injector.Rounds()) / options.durationSeconds,
                static_cast<unsigned long long>(gpuSteps), static_cast<unsigned long long>(staller.Rounds()));
    std::printf("writes: %llu, of them %llu heartbeats\n", static_cast<unsigned long long>(writes),
                static_cast<unsigned long long>(heartbeats));
    const PeriodStats stats = Summarize(periods);
    std::printf("steady watchdog's heartbeat periods outside its stalls (%zu, device changes included): median "
                "%.3f ms, min %.3f ms, max %.3f ms, p99 deviation %.3f ms\n",
                stats.count, stats.medianMs, stats.minMs, stats.maxMs, stats.p99DeviationMs);
    const PeriodStats quiet = Summarize(quietPeriods);
    std::printf("  of them with no device change within (%zu): median %.3f ms, min %.3f ms, max %.3f ms, p99 "
                "deviation %.3f ms\n",
                quiet.count, quiet.medianMs, quiet.minMs, quiet.maxMs, quiet.p99DeviationMs);
    const PeriodStats duringStalls = Summarize(stalledPeriods);
    std::printf("  and across its stalls (%zu): median %.3f ms, max %.3f ms\n", duringStalls.count,
                duringStalls.medianMs, duringStalls.maxMs);
    // Flat: the highest memory of the last third of the samples after the warm-up is no
    // higher than the highest of the first third, give or take the limit; and the fewest
    // descriptors no more than the fewest. Memory by its highs, descriptors by their
    // floor: a device's and a command's descriptors come and go, a leaked one stays.
    double residentGrowth = 0, anonymousGrowth = 0;
    int descriptorGrowth = 0;
    const std::size_t third = samples.size() / 3;
    if (third > 0) {
      const auto highest = [&](std::size_t begin, std::size_t count, auto field) {
        auto best = field(samples[begin]);
        for (std::size_t i = begin; i < begin + count; ++i) best = std::max(best, field(samples[i]));
        return best;
      };
      const std::size_t tail = samples.size() - third;
      const auto resident = [](const ProcessSample& x) { return x.residentMb; };
      const auto anonymous = [](const ProcessSample& x) { return x.anonymousMb; };
      residentGrowth = highest(tail, third, resident) - highest(0, third, resident);
      anonymousGrowth = highest(tail, third, anonymous) - highest(0, third, anonymous);
      const auto fewest = [&](std::size_t begin) {
        int least = samples[begin].descriptors;
        for (std::size_t i = begin; i < begin + third; ++i) least = std::min(least, samples[i].descriptors);
        return least;
      };
      descriptorGrowth = fewest(tail) - fewest(0);
      const ProcessSample& first = samples.front();
      const ProcessSample& last = samples.back();
      std::printf("after the warm-up (%zu samples, first and last): resident %.2f and %.2f MB, proportional %.2f and "
                  "%.2f MB, anonymous %.2f and %.2f MB, descriptors %d and %d, threads %d and %d; "
                  "processor %.3f %% of a core\n",
                  samples.size(), first.residentMb, last.residentMb, first.proportionalMb, last.proportionalMb,
                  first.anonymousMb, last.anonymousMb, first.descriptors, last.descriptors, first.threads,
                  last.threads, CpuPercent(first, last));
      std::printf("last third minus first: highest resident %+.3f MB, highest anonymous %+.3f MB, fewest "
                  "descriptors %+d\n",
                  residentGrowth, anonymousGrowth, descriptorGrowth);
    }

    std::printf("\nchecks:\n");
    bool holds = true;
    std::string loadErrors;
    for (Load* load : {&plugger, &injector, &gpus, &staller, &commands}) {
      if (!load->Error().empty()) loadErrors += (loadErrors.empty() ? "" : "; ") + load->Error();
    }
    holds &= Check("the loads ran", loadErrors.empty(), loadErrors);
    holds &= Check("no crash", survived && exitCode == 0,
                   survived ? "exit code " + std::to_string(exitCode) : "it ended: " + home.Errors("soak"));
    holds &= Check("every command answered", commandsFailed == 0 && commandsSent > 0,
                   std::to_string(commandsFailed) + " of " + std::to_string(commandsSent) + " failed" +
                       (firstFailedCommand.empty() ? "" : ", first: " + firstFailedCommand));
    holds &= Check("ends within 3 s of SIGTERM", endMs <= std::chrono::duration<double, std::milli>(kEndLimit).count(),
                   Format("%.1f ms", endMs));
    holds &= Check("no write after an unplug", afterUnplug == 0, std::to_string(afterUnplug) + " such writes");
    holds &= Check("every heartbeat well formed", malformed == 0 && heartbeats > 0,
                   std::to_string(malformed) + " of " + std::to_string(heartbeats) + " not" +
                       (firstMalformed.empty() ? "" : ", first: " + firstMalformed));
    holds &= Check("resident memory flat after the warm-up", third > 0 && residentGrowth <= kResidentGrowthLimitMb,
                   Format("%+.3f MB (limit %.2f)", residentGrowth, kResidentGrowthLimitMb));
    holds &= Check("anonymous memory flat after the warm-up",
                   third > 0 && anonymousGrowth <= kAnonymousGrowthLimitMb,
                   Format("%+.3f MB (limit %.2f)", anonymousGrowth, kAnonymousGrowthLimitMb));
    holds &= Check("open descriptors flat after the warm-up",
                   third > 0 && descriptorGrowth <= kDescriptorGrowthLimit,
                   std::to_string(descriptorGrowth) + " (limit 0)");
    std::printf("\n%s\n", holds ? "every check holds" : "a check FAILED");
    return holds ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrune-bench-soak: %s\n", error.what());
    return 2;
  }
}
