// Measures the program's link timing against the emulator's write timestamps: the
// heartbeat period over a long run, the delay from plugging a watchdog to its first
// settings request, and from that request to the first heartbeat; and the headless
// front's resident memory with a watchdog.
//
//   kestrune-bench-heartbeat [--duration SECONDS] [--plugs N] [--front headless|gui]
//
// headless runs kestruned; gui runs kestrune on an Xvfb display of its own. Needs root
// and /dev/fuse (and Xvfb for gui). Exits 0 when every target is met, 1 when one is
// missed.

#include <unistd.h>

#include <algorithm>
#include <chrono>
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

#include "EmulatorHarness.h"
#include "XvfbServer.h"

namespace {
using namespace std::chrono_literals;
using emulator::LoggedWrite;

constexpr double kPeriodMs = 500.0;
constexpr double kMedianToleranceMs = 2.0;
constexpr double kP99DeviationLimitMs = 10.0;
constexpr double kPlugDelayLimitMs = 50.0;
constexpr double kFirstContactSpreadLimitMs = 10.0;
constexpr double kResidentLimitMb = 6.0;
constexpr int kMinimumDurationSeconds = 120;
constexpr auto kWaitLimit = 30s;
constexpr auto kPollStep = 5ms;

struct Options {
  int durationSeconds = kMinimumDurationSeconds;
  int plugs = 10;
  bool gui = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    if (arg == "--front") {
      const std::string front = argv[++i];
      if (front != "headless" && front != "gui") return false;
      options.gui = front == "gui";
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


}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: kestrune-bench-heartbeat [--duration SECONDS] [--plugs N]\n");
    return 2;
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
    emulator::ProgramHome home({KESTRUNE_PROGRAM_BINARY, KESTRUNE_HEADLESS_BINARY}, emulatorRun);
    std::unique_ptr<emulator::XvfbServer> display;
    if (options.gui) display = std::make_unique<emulator::XvfbServer>();
    auto& ctl = emulatorRun.Client();
    // A first watchdog, there before the program starts: once it gets its heartbeat, the
    // program is up and watching for devices, and the plugs that count can begin.
    const std::string first = ctl.Plug({}).node;
    auto program = options.gui ? home.Start("bench", "kestrune", {"DISPLAY=" + display->Display()})
                               : home.Start("bench", "kestruned");
    std::printf("front: %s\n", options.gui ? "GUI (kestrune on Xvfb)" : "headless (kestruned)");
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

    const double residentMb = ResidentMb(program->Pid());
    std::printf("heartbeats for %d s...\n", options.durationSeconds);
    const std::uint64_t heartbeatsFrom = NextSeq(ctl, from);
    std::this_thread::sleep_for(std::chrono::seconds(options.durationSeconds));
    std::vector<double> periods;
    std::uint64_t previous = 0;
    for (const LoggedWrite& w : WritesTo(ctl, node, heartbeatsFrom)) {
      if (!IsHeartbeat(w)) continue;
      if (previous != 0) periods.push_back(Ms(w.monotonicNs - previous));
      previous = w.monotonicNs;
    }
    if (!program->Running()) throw std::runtime_error("the program ended: " + home.Errors("bench"));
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
    const double p99 = Percentile(deviations, 0.99);
    const double worstPlug = plugDelays.back();
    const double worstSpread = contactSpreads.back();
    std::printf("\n%zu heartbeat periods: median %.3f ms, min %.3f ms, max %.3f ms\n", periods.size(), median,
                sortedPeriods.front(), sortedPeriods.back());
    std::printf("  max deviation from 500 ms:           %9.3f ms\n", deviations.back());
    std::printf("plug to first settings request: median %.3f ms, max %.3f ms over %zu plugs\n",
                Percentile(plugDelays, 0.5), worstPlug, plugDelays.size());
    std::printf("settings request to first heartbeat: median %.3f ms, max %.3f ms\n", Percentile(contactSpreads, 0.5),
                worstSpread);
    std::printf("\ntargets:\n");
    bool met = true;
    met &= Report("median period, off 500 ms by", std::abs(median - kPeriodMs), "<=", kMedianToleranceMs,
                  std::abs(median - kPeriodMs) <= kMedianToleranceMs);
    met &= Report("p99 deviation from 500 ms", p99, "<=", kP99DeviationLimitMs, p99 <= kP99DeviationLimitMs);
    met &= Report("plug to first request (worst)", worstPlug, "<=", kPlugDelayLimitMs, worstPlug <= kPlugDelayLimitMs);
    // The requests and the first heartbeat go out on one tick of the link.
    met &= Report("request to first heartbeat (worst)", worstSpread, "<=", kFirstContactSpreadLimitMs,
                  worstSpread <= kFirstContactSpreadLimitMs);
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
