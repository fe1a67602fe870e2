// Measures what the metrics file costs an idle program, beside the same program
// without it: two headless programs at once, each with an emulated watchdog of its own,
// one of them keeping a metrics file; over the same window, each one's processor time
// and wake-ups. Then how soon the file follows a change: a display adapter added, the
// watchdog unplugged and plugged again, each timed from the emulator's change to the
// first whole file that shows it.
//
//   kestrune-bench-metrics [--duration SECONDS] [--rounds N]
//
// Needs root and /dev/fuse. Exits 0 when every target is met, 1 when one is missed:
// the loop with the metrics wakes no more often than the loop without them in the same
// window (the file's timer rides on the heartbeat's wake-ups), and every change shows
// within 2 s.

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "EmulatorHarness.h"
#include "PrometheusText.h"

namespace {

using namespace std::chrono_literals;
using namespace bench;

constexpr int kMinimumDurationSeconds = 120;
// Past the start-up, which lets go of its pages a few seconds in.
constexpr auto kSettle = 7s;
constexpr auto kPollStep = 5ms;
constexpr double kChangeShownLimitMs = 2000;
// What one stray wake-up in the window (another program's uevent) amounts to.
constexpr double kLoopWakeupsTolerance = 0.05;
constexpr char kFileName[] = "kestrune.prom";

struct Options {
  int durationSeconds = kMinimumDurationSeconds;
  int rounds = 10;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    const std::string arg = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (value <= 0) return false;
    if (arg == "--duration") {
      options.durationSeconds = value;
    } else if (arg == "--rounds") {
      options.rounds = value;
    } else {
      return false;
    }
  }
  return true;
}

fakes::PrometheusText ReadMetrics(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return fakes::ParsePrometheusText(std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
}

// One program with an emulated watchdog of its own, in homes of its own.
struct Run {
  Run(const std::string& name, const std::vector<std::string>& arguments)
      : emulator(KESTRUNE_EMULATOR_BINARY),
        home({KESTRUNE_PROGRAM_BINARY, KESTRUNE_HEADLESS_BINARY}, emulator),
        watchdog(emulator.Client().Plug({}).node),
        program(home.Start(name, "kestruned", {NoSystemBus(home.BinFolder().string())}, arguments)),
        name(name) {
    WaitFor([this] { return FirstWrite(emulator.Client(), watchdog, 0, IsHeartbeat).has_value() || !program->Running(); },
            name + ": the program never fed its watchdog");
    if (!program->Running()) throw std::runtime_error(name + ": the program ended: " + home.Errors(name));
  }
  emulator::EmulatorInstance emulator;
  emulator::ProgramHome home;
  std::string watchdog;
  std::unique_ptr<emulator::ChildProcess> program;
  std::string name;
};

void PrintCost(const char* who, const ProcessSample& from, const ProcessSample& to) {
  std::printf("  %-24s cpu %.4f %% of a core, %.2f wake-ups/s (%.2f on the loop's thread), %d threads, "
              "resident %.2f MB\n",
              who, CpuPercent(from, to), WakeupsPerSecond(from, to), LoopWakeupsPerSecond(from, to), to.threads,
              to.residentMb);
}

// From the change made now until the file shows it; throws after the limit.
double MsUntilShown(const std::string& path, const std::function<void()>& change,
                    const std::function<bool(const fakes::PrometheusText&)>& shows) {
  const auto from = std::chrono::steady_clock::now();
  change();
  for (;;) {
    const fakes::PrometheusText text = ReadMetrics(path);
    if (!text.Valid()) throw std::runtime_error("the metrics file read as no valid text: " + text.error);
    const auto now = std::chrono::steady_clock::now();
    if (shows(text)) return std::chrono::duration<double, std::milli>(now - from).count();
    if (now - from > 30s) throw std::runtime_error("the metrics file never showed the change");
    std::this_thread::sleep_for(kPollStep);
  }
}

bool Report(const char* what, double value, const char* relation, double limit, bool met, const char* unit) {
  std::printf("  %-42s %9.3f %-3s %s %.3f  %s\n", what, value, unit, relation, limit, met ? "met" : "MISSED");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: kestrune-bench-metrics [--duration SECONDS] [--rounds N]\n");
    return 2;
  }
  if (const auto why = emulator::EmulatorUnavailableReason()) {
    std::fprintf(stderr, "kestrune-bench-metrics: %s\n", why->c_str());
    return 2;
  }
  try {
    ForbidReboots();
    emulator::TemporaryDirectory textfile("kestrune-bench-textfile");
    const std::string path = (textfile.Path() / kFileName).string();
    Run plain("plain", {});
    Run metrics("metrics", {"--metrics-file=" + path});
    WaitFor([&] { return ReadMetrics(path).Value("kestrune_watchdog_fed") == 1; }, "the metrics file never came");
    std::this_thread::sleep_for(kSettle);

    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Each replacement makes a temporary file of a new name: unlike the renames, which
    // all name the file, such events are never merged while they wait to be read.
    if (watch < 0 || inotify_add_watch(watch, textfile.Path().c_str(), IN_CREATE) < 0) {
      throw std::runtime_error("cannot watch the metrics folder");
    }
    std::printf("two idle programs for %d s, each feeding its own watchdog, one keeping %s...\n",
                options.durationSeconds, path.c_str());
    const ProcessSample plainStart = SampleProcess(plain.program->Pid());
    const ProcessSample metricsStart = SampleProcess(metrics.program->Pid());
    std::this_thread::sleep_for(std::chrono::seconds(options.durationSeconds));
    const ProcessSample plainEnd = SampleProcess(plain.program->Pid());
    const ProcessSample metricsEnd = SampleProcess(metrics.program->Pid());
    std::size_t replacements = 0;
    alignas(inotify_event) char events[16384];
    for (ssize_t length; (length = ::read(watch, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && std::string(event->name).starts_with(std::string(kFileName) + ".")) ++replacements;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    ::close(watch);

    std::printf("\nover the %d s:\n", options.durationSeconds);
    PrintCost("without the metrics file", plainStart, plainEnd);
    PrintCost("with the metrics file", metricsStart, metricsEnd);
    const double seconds = std::chrono::duration<double>(metricsEnd.when - metricsStart.when).count();
    std::printf("  the file replaced %zu times (%.2f a second); the metrics cost %+.4f %% of a core and %+.2f "
                "wake-ups/s\n",
                replacements, static_cast<double>(replacements) / seconds,
                CpuPercent(metricsStart, metricsEnd) - CpuPercent(plainStart, plainEnd),
                WakeupsPerSecond(metricsStart, metricsEnd) - WakeupsPerSecond(plainStart, plainEnd));

    std::printf("\nchange to the file showing it, %d rounds...\n", options.rounds);
    auto& ctl = metrics.emulator.Client();
    std::vector<double> shown;
    std::vector<std::string> gpus;
    for (int round = 0; round < options.rounds; ++round) {
      const double adapters = ReadMetrics(path).Value("kestrune_display_adapters").value_or(0);
      shown.push_back(MsUntilShown(
          path, [&] { gpus.push_back(ctl.AddGpu({"vendor=10de", "device=1b80"})); },
          [adapters](const fakes::PrometheusText& text) {
            return text.Value("kestrune_display_adapters") == adapters + 1;
          }));
      shown.push_back(MsUntilShown(
          path, [&] { ctl.Unplug(metrics.watchdog); },
          [](const fakes::PrometheusText& text) { return text.Value("kestrune_watchdog_present") == 0; }));
      shown.push_back(MsUntilShown(
          path, [&] { metrics.watchdog = ctl.Plug({}).node; },
          [](const fakes::PrometheusText& text) { return text.Value("kestrune_watchdog_fed") == 1; }));
    }
    std::sort(shown.begin(), shown.end());
    std::printf("  %zu changes: median %.1f ms, p90 %.1f ms, max %.1f ms\n", shown.size(), Percentile(shown, 0.5),
                Percentile(shown, 0.9), shown.back());

    for (Run* run : {&plain, &metrics}) {
      if (!run->program->Running()) throw std::runtime_error(run->name + ": the program ended");
      run->program->Terminate();
    }

    std::printf("\ntargets:\n");
    bool met = true;
    const double loopWakeups = LoopWakeupsPerSecond(metricsStart, metricsEnd);
    const double plainLoopWakeups = LoopWakeupsPerSecond(plainStart, plainEnd) + kLoopWakeupsTolerance;
    met &= Report("loop wake-ups a second, with vs without", loopWakeups, "<=", plainLoopWakeups,
                  loopWakeups <= plainLoopWakeups, "/s");
    met &= Report("change to the file showing it (worst)", shown.back(), "<=", kChangeShownLimitMs,
                  shown.back() <= kChangeShownLimitMs, "ms");
    if (options.durationSeconds < kMinimumDurationSeconds) {
      std::printf("\nrun too short to judge the targets (at least %d s)\n", kMinimumDurationSeconds);
      return 1;
    }
    std::printf("\n%s\n", met ? "all targets met" : "targets NOT met");
    return met ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrune-bench-metrics: %s\n", error.what());
    return 2;
  }
}
