#include "Program.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "forms/DevReader.h"
#include "commands/InstanceCommands.h"
#include "forms/ProgramState.h"
#include "platform/Services.h"
#include "forms/Updated.h"
#include "base/Dispatch.h"
#include "base/Log.h"
#include "link/Protocol.h"
#include "metrics/ProgramMetrics.h"
#include "platform/SingleInstance.h"
#include "platform/linux/ConsoleDesktop.h"
#include "platform/linux/ConsoleMessages.h"
#include "platform/linux/instance/ControlSocket.h"
#include "fronts/FrontSocket.h"
#include "fronts/FrontService.h"
#include "platform/linux/instance/ServiceInstance.h"
#include "platform/linux/hid/DeviceChangeMonitor.h"
#include "platform/linux/pci/DisplayAdapterPresenceCheck.h"
#include "platform/linux/instance/ExecutablePath.h"
#include "platform/linux/files/FileWorker.h"
#include "platform/linux/hid/HidrawController.h"
#include "platform/linux/net/IcmpEchoClient.h"
#include "platform/linux/files/IniFile.h"
#include "platform/linux/files/RebootRecordsFile.h"
#include "platform/linux/files/MetricsFile.h"
#include "platform/linux/session/KernelRestart.h"
#include "platform/linux/session/LogindReboot.h"
#include "platform/linux/session/LogindShutdownWatch.h"
#include "platform/linux/pci/PciDeviceClasses.h"
#include "platform/linux/instance/RuntimeFolder.h"
#include "platform/linux/session/SystemBus.h"
#include "platform/linux/session/ServiceManagerNotices.h"
#include "platform/linux/instance/StartupPages.h"
#include "platform/linux/loop/SystemClock.h"
#include "platform/linux/files/Windows1251TextFiles.h"
#include "platform/linux/files/XdgAutostart.h"
#include "platform/linux/files/XdgConfigHome.h"
#include "forms/tools.h"

namespace {

using namespace platform::linux_backend;

constexpr int kSessionEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Signals the program has no use for, whose default action would end it without a
// notice to the watchdog: SIGPIPE (a write to a closed pipe fails with EPIPE instead),
// and the user signals anyone of the same user may send.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGUSR1, SIGUSR2};
// Long enough for the slowest command, quit, which gives the watchdog 2 s to take the
// disable command.
constexpr std::chrono::seconds kCommandDeadline{10};
// Start-up, the first device change and the watchdogs present at start done by then.
constexpr std::chrono::seconds kStartupPagesReleaseDelay{5};
// The loop is done by then, so no heartbeat waits for it; a session's end gives little
// more.
constexpr std::chrono::seconds kEditsAtEndWait{1};

// The tray's close and the main window's close end an attached window alone: the
// service goes on feeding.
bool FrontsOwnAction(const fronts::ControlPlace& place, const controls::UserAction& action) {
  if (place.window != "MainForm") return false;
  return place.control == "N6" || (place.control == "MainForm" && action.kind == controls::UserActionKind::Close);
}

std::string AutostartFolder(const std::string& configHome) {
  return configHome.empty() ? std::string() : configHome + "/autostart";
}

// The service's status line: the watchdog the heartbeat goes to, if any, or the one
// another instance feeds.
std::string FedWatchdogStatus(const TMainForm& mainForm) {
  const WatchdogFeeding feeding = mainForm.CurrentWatchdogFeeding();
  if (feeding == WatchdogFeeding::NoWatchdog) return "no watchdog: waiting for one";
  const auto* device = dynamic_cast<const HidrawDevice*>(mainForm.CurrentDevice.get());
  const std::string watchdog =
      device == nullptr ? mainForm.CurrentDevice->ProductString() : NodeAndProduct(*device->Info());
  if (feeding == WatchdogFeeding::StandsBy) return "standing by for " + watchdog + ": fed by another instance";
  return "feeding " + watchdog;
}

// The system's reboot, with the requests counted for the metrics.
class CountedReboot : public platform::Reboot {
 public:
  explicit CountedReboot(platform::Reboot& reboot) : reboot_(reboot) {}
  bool Request() override {
    ++requests_;
    return reboot_.Request();
  }
  std::uint64_t Requests() const { return requests_; }

 private:
  platform::Reboot& reboot_;
  std::uint64_t requests_ = 0;
};

// The metrics file and what keeps it current; made only when asked for.
struct MetricsOutput {
  MetricsOutput(const std::string& path, platform::EventLoop& loop, const Forms& forms, const CountedReboot& reboot)
      : file(AbsolutePath(path)),
        facts(forms, ReportWriteTally()),
        reboot(reboot),
        publisher(loop, [this] { return Gather(); }, [this](std::string text) { file.Replace(std::move(text)); }) {}

  // The file outlives the program: its last text says that nothing feeds the watchdog.
  void PublishLast() {
    ended = true;
    publisher.PublishNow();
  }

  metrics::MetricFacts Gather() {
    metrics::MetricFacts gathered = facts.Gather(reboot.Requests());
    if (ended) gathered.watchdogFed = false;
    return gathered;
  }

  static std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
  }

  MetricsFile file;
  metrics::FactsGatherer facts;
  const CountedReboot& reboot;
  bool ended = false;
  metrics::MetricsPublisher publisher;
};

}  // namespace

// Declared in the order of building: each part uses only those above it, and they go
// in the reverse order, the windows first.
struct Program::Parts {
  Parts(platform::UserMessages& frontMessages, platform::Desktop& desktop, const platform::WindowLanguage& language)
      : messages(frontMessages),
        windowAnswers(messages),
        desktop(desktop),
        systemBus(loop),
        deviceNotices(loop),
        hid(loop, deviceNotices.HidNodeNotices(), watchdog::kWatchdogProduct),
        adapterPresence(loop, deviceNotices, [this] { deviceNotices.NoteChange(); }),
        configHome(XdgConfigHome()),
        settings(executable, configHome, loop),
        autostart(executable, AutostartFolder(configHome)),
        textFiles(loop),
        icmp(loop),
        reboot(systemBus, kernelRestart),
        countedReboot(reboot),
        services{.loop = loop,
                 .hid = hid,
                 .deviceNotices = deviceNotices,
                 .deviceClasses = deviceClasses,
                 .adapterPresence = adapterPresence,
                 .clock = clock,
                 .messages = windowAnswers,
                 .desktop = desktop,
                 .settings = settings,
                 .autostart = autostart,
                 .executable = executable,
                 .textFiles = textFiles,
                 .icmp = icmp,
                 .reboot = countedReboot,
                 .language = language,
                 .rebootRecords = rebootRecords},
        mainForm(forms, services, state),
        chooser(forms, services, state),
        countdown(forms, services, state) {}

  instance_control::CommandAnswers messages;
  // What the handlers ask and show while they run an attached window's action.
  fronts::FrontAnswers windowAnswers;
  platform::Desktop& desktop;
  SdEventLoop loop;
  SystemClock clock;
  SystemBus systemBus;
  DeviceChangeMonitor deviceNotices;
  HidrawController hid;
  PciDeviceClasses deviceClasses;
  DisplayAdapterPresenceCheck adapterPresence;
  ProcSelfExecutable executable;
  std::string configHome;
  IniFiles settings;
  XdgAutostart autostart;
  Windows1251TextFiles textFiles;
  IcmpEchoClient icmp;
  SystemKernelRestart kernelRestart;
  LogindReboot reboot;
  RebootRecordsFile rebootRecords;
  CountedReboot countedReboot;
  Services services;
  ProgramState state;
  Forms forms;
  TMainForm mainForm;
  THID chooser;
  TTool countdown;
  instance_control::InstanceCommands commands{forms, messages};
  std::unique_ptr<ControlSocketServer> control;
  // The system service's: the desktop's windows attached to it.
  std::unique_ptr<fronts::FrontSocketServer> frontSocket;
  std::unique_ptr<fronts::FrontService> frontService;
  std::vector<base::Subscription> signalWatches;
  std::unique_ptr<LogindShutdownWatch> logind;
  ServiceManagerNotices serviceManager;
  std::vector<base::Subscription> statusWatches;
  bool statusRefreshPosted = false;
  std::unique_ptr<MetricsOutput> metrics;
};

Program::Program(platform::UserMessages& messages, platform::Desktop& desktop, const platform::WindowLanguage& language,
                 const ProgramOptions& options)
    : parts_(std::make_unique<Parts>(messages, desktop, language)) {
  Parts& parts = *parts_;
  for (const int signal : kSessionEndSignals) {
    parts.signalWatches.push_back(parts.loop.WatchSignal(signal, [this, signal] {
      base::LogInfo(std::string("signal ") + sigabbrev_np(signal) + ": end of session");
      EndSession();
    }));
  }
  parts.logind = std::make_unique<LogindShutdownWatch>(parts.systemBus, parts.loop, [this] { EndSession(); });
  if (const std::string folder = platform::InstanceFolder(); !folder.empty()) {
    parts.control = std::make_unique<ControlSocketServer>(
        parts.loop, folder + "/" + kControlSocketName,
        [&parts](const std::string& request) {
          return instance_control::EncodeReply(parts.commands.Run(std::string_view(request)));
        },
        [](const std::string& why) { return instance_control::EncodeReply({false, why + "\n"}); });
    if (const auto service = SystemServicePlace(); service && service->owner == ::geteuid() && folder == service->folder) {
      parts.frontSocket =
          std::make_unique<fronts::FrontSocketServer>(parts.loop, ServiceFrontSocketPath(*service), fronts::FrontAdmission);
      parts.frontService = std::make_unique<fronts::FrontService>(
          std::vector<fronts::NamedWindow>{
              {"MainForm", &parts.mainForm}, {"HID", &parts.chooser}, {"Tool", &parts.countdown}},
          *parts.frontSocket, FrontsOwnAction, parts.windowAnswers);
      parts.frontSocket->service = parts.frontService.get();
    }
  }
  if (!options.metricsFile.empty()) {
    parts.metrics = std::make_unique<MetricsOutput>(options.metricsFile, parts.loop, parts.forms, parts.countedReboot);
    base::LogInfo("metrics file: " + parts.metrics->file.Path());
  }
  // Posted after the controller's first device change, so that it comes once the
  // watchdogs present at start have been found and written to.
  parts.loop.Post([&parts] {
    if (!parts.mainForm.Flags.DevicePresent) base::LogNotice("no watchdog at start: waiting for one to be plugged in");
    if (parts.metrics) parts.metrics->publisher.PublishNow();
    base::LogInfo("ready");
    parts.serviceManager.Status(FedWatchdogStatus(parts.mainForm));
    parts.serviceManager.Ready();
  });
  // The watchdog fed changes with the chooser's list, the presence (the tray icon
  // shows it) and the standing by (the window's status line shows it); the handler that changes them sets the current device after, so the
  // status is read once it is done.
  const auto refreshStatus = [&parts] {
    if (parts.statusRefreshPosted) return;
    parts.statusRefreshPosted = true;
    parts.loop.Post([&parts] {
      parts.statusRefreshPosted = false;
      parts.serviceManager.Status(FedWatchdogStatus(parts.mainForm));
    });
  };
  parts.statusWatches.push_back(parts.chooser.DevListBox.Observe(refreshStatus));
  parts.statusWatches.push_back(parts.mainForm.JvTrayIcon1.Observe(refreshStatus));
  parts.statusWatches.push_back(parts.mainForm.WatchdogFeedingText.Observe(refreshStatus));
}

// However the loop ended (the session, the tray's close command, the countdown). The
// settings and autostart edits queued before the end are still written, for a short
// while at most: past it the program ends all the same, the edit under way finishes in
// the kernel, and those behind it are lost, as a crash at that moment would lose them.
Program::~Program() {
  parts_->serviceManager.Stopping();
  // The last facts (a reboot asked for, the watchdog told it is no longer fed) go out
  // with the edits.
  if (parts_->metrics) parts_->metrics->PublishLast();
  // The saves of the user's files too, within the same while: a mount that stopped
  // answering holds no more than that.
  const auto end = std::chrono::steady_clock::now() + kEditsAtEndWait;
  if (!FileWorker::Shared().WaitForEdits(kEditsAtEndWait)) base::LogWarning("file edits queued at the end are lost");
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  if (!FileWorker::ForSaves().WaitForEdits(std::max(left, std::chrono::milliseconds(0)))) {
    base::LogWarning("a save of the reset records is not finished at the end: it is lost");
  }
}

SdEventLoop& Program::Loop() { return parts_->loop; }

Forms& Program::Windows() { return parts_->forms; }

// WMShutdown acts once, whichever way out came first; the notice is written before
// logind may go on with the shutdown.
void Program::EndSession() {
  parts_->serviceManager.Stopping();
  parts_->mainForm.WMShutdown();
  parts_->logind->ReleaseDelay();
}

bool AnotherInstanceRuns(platform::UserMessages& messages) {
  if (!platform::InstanceRunning()) return false;
  base::LogInfo("another instance runs in this session: this start ends");
  messages.Information("Информация", "Программа уже запущена");
  return true;
}

void PrepareSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : kSessionEndSignals) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  for (const int signal : kIgnoredSignals) std::signal(signal, SIG_IGN);
}

int RunInstanceCommand(std::string_view executable, std::vector<std::string> words) {
  using namespace instance_control;
  const Parsed parsed = ParseCommand(words);
  if (!parsed.command) {
    const std::string name(executable);
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name.c_str(), parsed.error.c_str(),
                 name.c_str());
    return kExitBadCommand;
  }
  // The file is named as the user sees it from here; the instance runs elsewhere.
  if (parsed.command->kind == CommandKind::SaveStats) {
    std::error_code error;
    words[1] = std::filesystem::absolute(words[1], error).string();
    if (error) {
      std::fprintf(stderr, "%s: %s\n", words[1].c_str(), error.message().c_str());
      return kExitFailed;
    }
  }
  // On a machine without a desktop the instance is the system service's, under its own
  // user: root's commands reach it when none of root's own runs.
  const uid_t caller = ::geteuid();
  const std::optional<InstancePlace> service = SystemServicePlace();
  const ControlExchange exchange = ExchangeWithInstance(CommandPlaces(PrivateFolderCandidates(), caller, service),
                                                        EncodeRequest(words), kCommandDeadline);
  switch (exchange.outcome) {
    case ControlExchange::Outcome::kNoInstance:
      if (service && ServiceOutOfReach(*service, caller)) {
        std::fprintf(stderr,
                     "no instance of the program is running for this user; the system service runs it as the "
                     "user %s, and commands to it need root (sudo)\n",
                     SystemServiceUser());
        return kExitNoInstance;
      }
      std::fprintf(stderr, "no instance of the program is running\n");
      return kExitNoInstance;
    case ControlExchange::Outcome::kFailed:
      std::fprintf(stderr, "%s\n", exchange.error.c_str());
      return kExitNoInstance;
    case ControlExchange::Outcome::kAnswered:
      break;
  }
  const std::optional<Reply> reply = DecodeReply(exchange.reply);
  if (!reply) {
    std::fprintf(stderr, "the instance's reply cannot be read\n");
    return kExitFailed;
  }
  std::fputs(reply->text.c_str(), reply->done ? stdout : stderr);
  return reply->done ? kExitDone : kExitFailed;
}

void TakeTheUsersLocale() {
  if (std::setlocale(LC_ALL, "") == nullptr) {
    base::LogNotice("the locale of the environment is not installed: dates and numbers in the C locale's form");
  }
}

int RunHeadless(const ProgramOptions& options) {
  PrepareSignals();
  ConsoleMessages messages;
  base::SetUncaughtErrorDisplay([&messages](const std::string& message) { messages.Error(message); });
  if (AnotherInstanceRuns(messages)) return 0;
  ConsoleDesktop desktop;
  const platform::SourceLanguage language;
  Program program(messages, desktop, language, options);
  // What only start-up needed of the libraries stays mapped otherwise, for months.
  const base::Subscription startupOver =
      program.Loop().StartTimer(kStartupPagesReleaseDelay, [] { ReleaseStartupPages(); });
  return program.Loop().Run();
}
