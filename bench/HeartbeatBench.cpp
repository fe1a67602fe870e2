// Measures the program's link timing against the emulator's write timestamps: the
// heartbeat period over a long run, the delay from plugging a watchdog to its first
// settings request, and from that request to the first heartbeat; and over the same run
// the program's processor time, wake-ups and memory with a watchdog present.
//
//   kestrune-bench-heartbeat [--duration SECONDS] [--plugs N] [--front headless|gui]
//                            [--ping unanswered|hung-resolver|flood] [--stalled-second]
//                            [--beside-daemon] [--hidden] [--load cpu|io] [--realtime]
//                            [--one-processor]
//
// headless runs kestruned; gui runs kestrune on an Xvfb display of its own, and times
// its start to the main window shown; with --hidden it runs a tray (trayer) on that
// display and starts with the option to hide the window there, and measures the program
// with its window hidden. Needs root and /dev/fuse (and Xvfb for gui, trayer for --hidden).
// Exits 0 when every target is met, 1 when one is missed.
//
// --ping runs the program in a network namespace of the bench's own and chooses a ping
// host with the program's own "ping" command: unanswered pings a host on a veth pair
// that ignores echo requests; hung-resolver pings a name whose resolver, on an address
// the far side drops, never answers; flood pings loopback, where nothing answers, and
// for the whole measured run floods the program with forged echo replies (see
// IcmpFlood.h: they carry each request's identifier and sequence, as from a host on its
// path, and pass every filter), as fast as the kernel takes them: no heartbeat period
// may then be longer than 760 ms.
//
// --one-processor pins the program to one processor (the last), all its threads; with
// --realtime and --ping flood, a busy loop at its realtime priority must still leave
// the processor to the device writer.
//
// --load cpu measures the heartbeats while four CPU-bound processes per core run in the
// program's own session: the bench starts them just before and kills them just after,
// and each ends by itself (an alarm) should the bench die first. --realtime starts
// kestruned with --realtime, and the emulator at a realtime priority above the writers':
// the emulator stands for the kernel and the device, and a real hidraw write runs in the
// kernel in the writer's own context, where no ordinary process comes before it. With
// both, the p99 deviation must be within 1 ms and the worst period within 2 ms of 500.
//
// --load io measures them while the file system that holds the program's KS.ini is busy
// (processes beside it write large files and sync them, each ending by itself should the
// bench die first) and a user clicks an option every 100 ms through the control socket
// (`kestruned option hide|shutdown-notice on|off`), each click saving KS.ini: no period
// may then be off 500 ms by more than 5 ms, as the wait for the disk is the syncer's,
// never the loop's.
//
// --stalled-second plugs a second watchdog whose every write waits 5 s (as a USB
// device that stops taking reports holds the kernel's write), for the whole run.
//
// --beside-daemon runs Debian's watchdog daemon (apt-get install watchdog) for the same
// run, harmlessly (see SandboxedWatchdogDaemon.h), and prints its processor time and
// wake-ups beside ours; the headless program must then cost no more than it.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "EmulatorHarness.h"
#include "IcmpFlood.h"
#include "NetworkNamespace.h"
#include "SandboxedWatchdogDaemon.h"
#include "WindowShownWatch.h"
#include "XvfbServer.h"
#include "platform/linux/session/Realtime.h"

namespace {
using namespace std::chrono_literals;
using emulator::LoggedWrite;
using namespace bench;

constexpr double kMedianToleranceMs = 1.0;
constexpr double kP99DeviationLimitMs = 2.0;
constexpr char kSilentHost[] = "192.0.2.2";
constexpr char kHungName[] = "kestrune-bench.example";
constexpr int kLoadProcessesPerCore = 4;
// A load process outlives a killed bench by no more than this beyond the run.
constexpr int kLoadSpareSeconds = 60;
constexpr int kLoadSettleSeconds = 2;
constexpr int kIoLoadProcesses = 4;
// Each writes a file of this size, syncs it, and starts over.
constexpr std::size_t kIoLoadFileBytes = 256u << 20;
constexpr std::size_t kIoLoadChunkBytes = 1u << 20;
constexpr auto kClickStep = std::chrono::milliseconds(100);
constexpr auto kClickLimit = std::chrono::seconds(10);
// Boxes whose handlers save KS.ini and change nothing else a run could notice.
constexpr const char* kClickedOptions[] = {"hide", "shutdown-notice"};
constexpr double kIoWorstDeviationLimitMs = 5.0;
constexpr double kRealtimeP99DeviationLimitMs = 1.0;
constexpr double kRealtimeWorstDeviationLimitMs = 2.0;
constexpr double kPlugDelayLimitMs = 50.0;
// A plug's burst of notices is gathered for 2 ms, and the first tick of the link comes
// 10 ms after the device change.
constexpr double kPlugDelayMedianLimitMs = 15.0;
// The heartbeat's two wake-ups a second, and room for one more.
constexpr double kIdleLoopWakeupsLimit = 3.0;
constexpr double kFirstContactSpreadLimitMs = 10.0;
constexpr double kHeadlessResidentLimitMb = 4.5;
constexpr double kGuiResidentLimitMb = 40.0;
constexpr double kGuiCpuLimitPercent = 0.05;
constexpr double kWindowShownLimitMs = 100.0;
constexpr char kMainWindowTitle[] = "Kestrune";
constexpr char kTray[] = "/usr/bin/trayer";
// The stored option to start with the window hidden in the tray.
constexpr char kStartHiddenSettings[] = "[KS_hide]\r\nCheckboxVal=1\r\n";
constexpr char kStallSeconds[] = "5";
constexpr int kMinimumDurationSeconds = 120;
constexpr char kLoopbackHost[] = "127.0.0.1";
constexpr int kFloodThreads = 4;
constexpr double kFloodedWorstPeriodLimitMs = 760.0;

enum class PingLoad { None, Unanswered, HungResolver, Flood };

struct Options {
  int durationSeconds = kMinimumDurationSeconds;
  int plugs = 10;
  bool gui = false;
  PingLoad ping = PingLoad::None;
  bool stalledSecond = false;
  bool besideDaemon = false;
  bool hidden = false;
  bool cpuLoad = false;
  bool ioLoad = false;
  bool realtime = false;
  bool oneProcessor = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stalled-second") {
      options.stalledSecond = true;
      continue;
    }
    if (arg == "--beside-daemon") {
      options.besideDaemon = true;
      continue;
    }
    if (arg == "--hidden") {
      options.hidden = true;
      continue;
    }
    if (arg == "--realtime") {
      options.realtime = true;
      continue;
    }
    if (arg == "--one-processor") {
      options.oneProcessor = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    if (arg == "--load") {
      const std::string load = argv[++i];
      if (load != "cpu" && load != "io") return false;
      (load == "cpu" ? options.cpuLoad : options.ioLoad) = true;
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
      if (load == "unanswered") {
        options.ping = PingLoad::Unanswered;
      } else if (load == "hung-resolver") {
        options.ping = PingLoad::HungResolver;
      } else if (load == "flood") {
        options.ping = PingLoad::Flood;
      } else {
        return false;
      }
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
  std::printf("  %-36s %9.3f %s   target %s %.2f %s   %s\n", what, value, unit, relation, limit, unit,
              met ? "met" : "MISSED");
  return met;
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

// Processes that write large files into the folder and sync them, over and over, so
// that the file system there has a queue of writes to the disk; gone, with their files,
// when this is.
class IoLoad {
 public:
  IoLoad(const std::filesystem::path& folder, int seconds) {
    // Made before the forks: a child of this threaded process only makes system calls.
    const std::vector<char> chunk(kIoLoadChunkBytes, '\x5a');
    for (int n = 0; n < kIoLoadProcesses; ++n) files_.push_back(folder / ("io-load-" + std::to_string(n)));
    for (const auto& file : files_) {
      const pid_t child = fork();
      if (child == 0) {
        alarm(static_cast<unsigned>(seconds + kLoadSpareSeconds));
        for (;;) {
          const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (fd < 0) _exit(1);
          for (std::size_t written = 0; written < kIoLoadFileBytes; written += chunk.size()) {
            if (write(fd, chunk.data(), chunk.size()) < 0) _exit(1);
          }
          fsync(fd);
          close(fd);
        }
      }
      if (child > 0) children_.push_back(child);
    }
  }
  ~IoLoad() {
    for (const pid_t child : children_) kill(child, SIGKILL);
    for (const pid_t child : children_) waitpid(child, nullptr, 0);
    std::error_code error;
    for (const auto& file : files_) std::filesystem::remove(file, error);
  }
  IoLoad(const IoLoad&) = delete;
  IoLoad& operator=(const IoLoad&) = delete;
  std::size_t Count() const { return children_.size(); }

 private:
  std::vector<std::filesystem::path> files_;
  std::vector<pid_t> children_;
};

// A user who clicks an option every 100 ms through the running program's control
// socket, turning each box on and off in turn, from a thread of its own until stopped.
class Clicker {
 public:
  Clicker(const emulator::ProgramHome& home, std::vector<std::string> environment)
      : home_(home), environment_(std::move(environment)), thread_([this] { Run(); }) {}
  ~Clicker() { Stop(); }
  Clicker(const Clicker&) = delete;
  Clicker& operator=(const Clicker&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // After Stop(): how long each click took to be answered, and how many failed.
  std::vector<double> AnswerMs() const { return answerMs_; }
  int Failed() const { return failed_; }

 private:
  void Run() {
    auto next = std::chrono::steady_clock::now();
    for (std::size_t click = 0; !stop_; ++click) {
      const std::string option = kClickedOptions[click % std::size(kClickedOptions)];
      const bool on = (click / std::size(kClickedOptions)) % 2 == 0;
      const auto started = std::chrono::steady_clock::now();
      const auto run = home_.Start("click", "kestruned", environment_, {"option", option, on ? "on" : "off"});
      if (run->WaitExit(kClickLimit).value_or(-1) != 0) ++failed_;
      answerMs_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      next += kClickStep;
      std::this_thread::sleep_until(next);
    }
  }

  const emulator::ProgramHome& home_;
  const std::vector<std::string> environment_;
  std::atomic<bool> stop_{false};
  std::vector<double> answerMs_;
  int failed_ = 0;
  std::thread thread_;
};

void PrintCost(const char* who, const ProcessSample& from, const ProcessSample& to) {
  std::printf("  %-22s cpu %.4f %% of a core, %.2f wake-ups/s (%.2f on the loop's thread), %d threads; "
              "resident %.2f MB, proportional %.2f MB, anonymous %.2f MB\n",
              who, CpuPercent(from, to), WakeupsPerSecond(from, to), LoopWakeupsPerSecond(from, to), to.threads, to.residentMb, to.proportionalMb,
              to.anonymousMb);
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto ran = RunInNetworkIfAsked(argc, argv)) return *ran;
  if (const auto served = SandboxedWatchdogDaemon::ServeIfAsked(argc, argv)) return *served;
  Options options;
  if (!ParseOptions(argc, argv, options) || (options.hidden && !options.gui) || (options.realtime && options.gui) ||
      (options.ioLoad && (options.gui || options.ping != PingLoad::None))) {
    std::fprintf(stderr,
                 "usage: kestrune-bench-heartbeat [--duration SECONDS] [--plugs N] [--front headless|gui]\n"
                 "                                [--ping unanswered|hung-resolver|flood] [--one-processor]\n"
                 "                                [--stalled-second] [--beside-daemon] [--hidden] (with gui)\n"
                 "                                [--load cpu|io] [--realtime] (headless; io not with --ping)\n");
    return 2;
  }
  if (options.ping != PingLoad::None) {
    if (const auto why = emulator::NetworkNamespacesUnavailableReason()) {
      std::fprintf(stderr, "kestrune-bench-heartbeat: %s\n", why->c_str());
      return 2;
    }
  }
  if (options.hidden && !std::filesystem::exists(kTray)) {
    std::fprintf(stderr, "kestrune-bench-heartbeat: --hidden needs a tray: apt-get install trayer\n");
    return 2;
  }
  if (options.besideDaemon) {
    if (const auto why = SandboxedWatchdogDaemon::UnavailableReason()) {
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
    ForbidReboots();
    emulator::EmulatorInstance emulatorRun(KESTRUNE_EMULATOR_BINARY);
    if (options.realtime) {
      ScheduleRealtime(emulatorRun.Process().Pid(), platform::linux_backend::kDeviceWriterRealtimePriority + 1);
    }
    std::unique_ptr<PingNetwork> network;
    if (options.ping != PingLoad::None) network = std::make_unique<PingNetwork>();
    // Only the flood answers there.
    if (options.ping == PingLoad::Flood) network->near.SetSysctl("net/ipv4/icmp_echo_ignore_all", "1");
    emulator::ProgramHome home({KESTRUNE_PROGRAM_BINARY, KESTRUNE_HEADLESS_BINARY, SelfPath()}, emulatorRun);
    std::unique_ptr<emulator::XvfbServer> display;
    std::unique_ptr<WindowShownWatch> windowWatch;
    if (options.gui) {
      display = std::make_unique<emulator::XvfbServer>();
      windowWatch = std::make_unique<WindowShownWatch>(display->Display());
    }
    std::unique_ptr<emulator::ChildProcess> tray;
    if (options.hidden) {
      const std::filesystem::path folder = home.BinFolder().parent_path();
      tray = std::make_unique<emulator::ChildProcess>(
          std::vector<std::string>{kTray}, std::vector<std::string>{"DISPLAY=" + display->Display(), "PATH=/usr/bin:/bin",
                                                                     "HOME=" + folder.string()},
          (folder / "tray.out").string(), (folder / "tray.err").string());
      WaitFor([&] { return windowWatch->TrayPresent(); }, "no tray came up on the display");
      std::ofstream(home.BinFolder() / "KS.ini", std::ios::binary) << kStartHiddenSettings;
    }
    auto& ctl = emulatorRun.Client();
    // A first watchdog, there before the program starts: once it gets its heartbeat, the
    // program is up and watching for devices, and the plugs that count can begin.
    const std::string first = ctl.Plug({}).node;
    std::unique_ptr<emulator::ChildProcess> program;
    const std::string noBus = NoSystemBus(home.BinFolder().string());
    const auto started = std::chrono::steady_clock::now();
    const std::string executable = options.gui ? "kestrune" : "kestruned";
    std::vector<std::string> environment{noBus};
    if (options.gui) environment.push_back("DISPLAY=" + display->Display());
    std::vector<std::string> arguments;
    if (options.realtime) arguments.push_back("--realtime");
    if (network) {
      arguments.insert(arguments.begin(), {kInNetwork, network->near.Name(), (home.BinFolder() / executable).string()});
      program = home.Start("bench", std::filesystem::path(SelfPath()).filename().string(), environment, arguments);
    } else {
      program = home.Start("bench", executable, environment, arguments);
    }
    if (options.gui) {
      std::printf("front: GUI (kestrune on Xvfb)%s", options.hidden ? ", its window hidden in a tray" : "");
    } else {
      std::printf("front: headless (kestruned%s)", options.realtime ? " --realtime" : "");
    }
    const std::string pingHost = options.ping == PingLoad::Unanswered ? kSilentHost
                                 : options.ping == PingLoad::Flood    ? kLoopbackHost
                                                                      : kHungName;
    if (network) {
      std::printf(", pinging %s (%s)", pingHost.c_str(),
                  options.ping == PingLoad::Unanswered ? "a host that does not answer"
                  : options.ping == PingLoad::Flood    ? "flooded with forged replies"
                                                       : "a resolver that never answers");
    }
    std::printf("\n");
    std::optional<double> windowShownMs;
    if (windowWatch && !options.hidden) {
      if (const auto shown = windowWatch->WaitShown(kMainWindowTitle, 30s)) {
        windowShownMs = std::chrono::duration<double, std::milli>(*shown - started).count();
      }
    }
    WaitFor([&] { return FirstWrite(ctl, first, 0, IsHeartbeat).has_value() || !program->Running(); },
            "the program never fed the first watchdog");
    if (!program->Running()) throw std::runtime_error("the program ended: " + home.Errors("bench"));
    if (options.oneProcessor) std::printf("the program pinned to processor %d\n", PinToOneProcessor(program->Pid()));
    if (network) {
      // The host is chosen from outside the namespace: the command reaches the program
      // through its socket in the runtime folder, a file that no network namespace hides.
      const auto chosen = home.Start("ping-command", executable, environment, {"ping", pingHost});
      if (chosen->WaitExit(kCommandLimit).value_or(-1) != 0) {
        throw std::runtime_error("the ping command failed: " + home.Errors("ping-command"));
      }
      std::printf("the program says: %s", home.Output("ping-command").c_str());
    }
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

    std::string stalled;
    if (options.stalledSecond) {
      stalled = ctl.Plug({}).node;
      WaitFor([&] { return ctl.Files(stalled).open > 0; }, "the program never opened the second watchdog " + stalled);
      ctl.Call({"writes", stalled, "stall", kStallSeconds});
      std::printf("second watchdog %s: every write stalls %s s\n", stalled.c_str(), kStallSeconds);
    }

    std::unique_ptr<emulator::TemporaryDirectory> daemonFolder;
    std::unique_ptr<SandboxedWatchdogDaemon> daemon;
    if (options.besideDaemon) {
      daemonFolder = std::make_unique<emulator::TemporaryDirectory>("kestrune-bench-daemon");
      daemon = std::make_unique<SandboxedWatchdogDaemon>(daemonFolder->Path());
      std::printf("beside it: Debian's watchdog daemon (%s -F -q, no device, in namespaces of its own)\n",
                  SandboxedWatchdogDaemon::kDaemon);
      // Past its start-up, as ours is past its own.
      std::this_thread::sleep_for(2s);
    }

    const double residentAfterPlugsMb = SampleProcess(program->Pid()).residentMb;
    std::printf("heartbeats for %d s...\n", options.durationSeconds);
    // The load runs for the whole of the measured window: its processes' start and end
    // (a storm of forks, then of exits) fall outside it.
    std::unique_ptr<CpuLoad> load;
    if (options.cpuLoad) {
      load = std::make_unique<CpuLoad>(options.durationSeconds + kLoadSettleSeconds);
      std::printf("  under the load of %zu CPU-bound processes\n", load->Count());
      std::this_thread::sleep_for(std::chrono::seconds(kLoadSettleSeconds));
    }
    std::unique_ptr<IoLoad> ioLoad;
    if (options.ioLoad) {
      ioLoad = std::make_unique<IoLoad>(home.BinFolder(), options.durationSeconds + kLoadSettleSeconds);
      std::printf("  under the load of %zu processes writing and syncing files beside KS.ini, an option clicked every "
                  "%lld ms\n",
                  ioLoad->Count(), static_cast<long long>(kClickStep.count()));
      std::this_thread::sleep_for(std::chrono::seconds(kLoadSettleSeconds));
    }
    const std::uint64_t heartbeatsFrom = NextSeq(ctl, from);
    const ProcessSample ourStart = SampleProcess(program->Pid());
    std::optional<ProcessSample> daemonStart;
    if (daemon) daemonStart = SampleProcess(daemon->Pid());
    std::unique_ptr<Clicker> clicker;
    if (options.ioLoad) clicker = std::make_unique<Clicker>(home, std::vector<std::string>{noBus});
    std::unique_ptr<emulator::IcmpFlood> flood;
    if (options.ping == PingLoad::Flood) {
      const emulator::NetworkNamespace::Entered inside(network->near);
      flood = std::make_unique<emulator::IcmpFlood>(AF_INET, kFloodThreads, std::chrono::seconds(options.durationSeconds));
    }
    std::this_thread::sleep_for(std::chrono::seconds(options.durationSeconds));
    if (clicker) clicker->Stop();
    if (flood) {
      std::printf("flood: %lld forged replies to %lld echo requests (%.0f a second)\n", flood->Sent(),
                  flood->RequestsSeen(), static_cast<double>(flood->Sent()) / options.durationSeconds);
      flood.reset();
    }
    const ProcessSample ourEnd = SampleProcess(program->Pid());
    const bool shownAtEnd = windowWatch && windowWatch->Shown(kMainWindowTitle);
    std::optional<ProcessSample> daemonEnd;
    if (daemon) daemonEnd = SampleProcess(daemon->Pid());
    const std::vector<LoggedWrite> measured = WritesTo(ctl, node, heartbeatsFrom);
    load.reset();
    ioLoad.reset();
    const PeriodStats periods = HeartbeatPeriods(measured);
    if (!stalled.empty()) {
      std::printf("second watchdog: %zu writes taken over the run, %zu waiting at its end\n",
                  WritesTo(ctl, stalled, heartbeatsFrom).size(), ctl.Files(stalled).stalledWrites);
    }
    if (!program->Running()) throw std::runtime_error("the program ended: " + home.Errors("bench"));
    const auto terminating = std::chrono::steady_clock::now();
    program->Terminate();
    const double endMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - terminating).count();
    if (periods.count < 2) throw std::runtime_error("too few heartbeats to measure");

    std::sort(plugDelays.begin(), plugDelays.end());
    std::sort(contactSpreads.begin(), contactSpreads.end());
    const double worstPlug = plugDelays.back();
    const double medianPlug = Percentile(plugDelays, 0.5);
    const double worstSpread = contactSpreads.back();
    std::printf("\n%zu heartbeat periods: median %.3f ms, min %.3f ms, max %.3f ms\n", periods.count,
                periods.medianMs, periods.minMs, periods.maxMs);
    std::printf("  max deviation from 500 ms:           %9.3f ms\n", periods.maxDeviationMs);
    std::printf("plug to first settings request: median %.3f ms, max %.3f ms over %zu plugs\n",
                medianPlug, worstPlug, plugDelays.size());
    std::printf("settings request to first heartbeat: median %.3f ms, max %.3f ms\n", Percentile(contactSpreads, 0.5),
                worstSpread);
    std::vector<double> answers;
    if (clicker) {
      answers = clicker->AnswerMs();
      std::sort(answers.begin(), answers.end());
      if (!answers.empty()) {
        std::printf("%zu clicks, %d failed; answered in median %.1f ms, p99 %.1f ms, max %.1f ms\n", answers.size(),
                    clicker->Failed(), Percentile(answers, 0.5), Percentile(answers, 0.99), answers.back());
      }
    }
    if (windowShownMs) std::printf("start to main window shown: %.1f ms\n", *windowShownMs);
    std::printf("SIGTERM to the program's end: %.1f ms\n", endMs);
    std::printf("over the %d s with a watchdog present:\n", options.durationSeconds);
    PrintCost(options.gui ? "kestrune (GUI)" : "kestrune (headless)", ourStart, ourEnd);
    if (daemon) PrintCost("Debian watchdog daemon", *daemonStart, *daemonEnd);

    std::printf("resident memory just after the plugs: %.3f MB (no target: start-up maps more, and lets it go a "
                "few seconds in)\n",
                residentAfterPlugsMb);
    std::printf("\ntargets:\n");
    bool met = true;
    met &= Report("median period, off 500 ms by", std::abs(periods.medianMs - kPeriodMs), "<=", kMedianToleranceMs,
                  std::abs(periods.medianMs - kPeriodMs) <= kMedianToleranceMs);
    met &= Report("p99 deviation from 500 ms", periods.p99DeviationMs, "<=", kP99DeviationLimitMs,
                  periods.p99DeviationMs <= kP99DeviationLimitMs);
    met &= Report("plug to first request (median)", medianPlug, "<=", kPlugDelayMedianLimitMs,
                  medianPlug <= kPlugDelayMedianLimitMs);
    met &= Report("plug to first request (worst)", worstPlug, "<=", kPlugDelayLimitMs, worstPlug <= kPlugDelayLimitMs);
    // The requests and the first heartbeat go out on one tick of the link.
    met &= Report("request to first heartbeat (worst)", worstSpread, "<=", kFirstContactSpreadLimitMs,
                  worstSpread <= kFirstContactSpreadLimitMs);
    if (options.cpuLoad && options.realtime) {
      met &= Report("p99 deviation, loaded, realtime", periods.p99DeviationMs, "<=", kRealtimeP99DeviationLimitMs,
                    periods.p99DeviationMs <= kRealtimeP99DeviationLimitMs);
      met &= Report("worst deviation, loaded, realtime", periods.maxDeviationMs, "<=", kRealtimeWorstDeviationLimitMs,
                    periods.maxDeviationMs <= kRealtimeWorstDeviationLimitMs);
    }
    if (options.ping == PingLoad::Flood) {
      met &= Report("worst period, flooded", periods.maxMs, "<=", kFloodedWorstPeriodLimitMs,
                    periods.maxMs <= kFloodedWorstPeriodLimitMs);
    }
    if (clicker) {
      met &= Report("worst deviation, disk busy, clicks", periods.maxDeviationMs, "<=", kIoWorstDeviationLimitMs,
                    periods.maxDeviationMs <= kIoWorstDeviationLimitMs);
      const bool allAnswered = !answers.empty() && clicker->Failed() == 0;
      std::printf("  %-36s %9s      %s\n", "every click done", allAnswered ? "yes" : "no", allAnswered ? "met" : "MISSED");
      met &= allAnswered;
    }
    const double cpu = CpuPercent(ourStart, ourEnd);
    // Idle figures only where nothing but the heartbeat runs.
    const bool idle = options.ping == PingLoad::None && !options.stalledSecond && !options.cpuLoad && !options.ioLoad;
    if (!options.gui && idle) {
      const double loopWakeups = LoopWakeupsPerSecond(ourStart, ourEnd);
      met &= Report("loop wake-ups a second, idle", loopWakeups, "<=", kIdleLoopWakeupsLimit,
                    loopWakeups <= kIdleLoopWakeupsLimit, "/s");
    }
    if (options.gui) {
      met &= Report("resident memory with a watchdog", ourEnd.residentMb, "<=", kGuiResidentLimitMb,
                    ourEnd.residentMb <= kGuiResidentLimitMb, "MB");
      if (idle) met &= Report("idle processor share", cpu, "<=", kGuiCpuLimitPercent, cpu <= kGuiCpuLimitPercent, "%");
      if (options.hidden) {
        std::printf("  %-36s %9s      %s\n", "main window hidden at the run's end", shownAtEnd ? "no" : "yes",
                    shownAtEnd ? "MISSED" : "met");
        met &= !shownAtEnd;
      } else {
        const double shown = windowShownMs.value_or(1e9);
        met &= Report("start to main window shown", shown, "<=", kWindowShownLimitMs, shown <= kWindowShownLimitMs);
      }
    } else {
      met &= Report("resident memory with a watchdog", ourEnd.residentMb, "<=", kHeadlessResidentLimitMb,
                    ourEnd.residentMb <= kHeadlessResidentLimitMb, "MB");
      if (daemon && idle) {
        const double theirs = CpuPercent(*daemonStart, *daemonEnd);
        met &= Report("idle processor share, vs the daemon's", cpu, "<=", theirs, cpu <= theirs, "%");
      }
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
