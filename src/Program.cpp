#include "Program.h"

#include <systemd/sd-daemon.h>

#include <csignal>
#include <cstring>
#include <string>

#include "DevReader.h"
#include "ProgramState.h"
#include "Services.h"
#include "Updated.h"
#include "base/Dispatch.h"
#include "base/Log.h"
#include "link/Protocol.h"
#include "platform/SingleInstance.h"
#include "platform/linux/ConsoleMessages.h"
#include "platform/linux/DeviceChangeMonitor.h"
#include "platform/linux/DisplayAdapterPresenceCheck.h"
#include "platform/linux/ExecutablePath.h"
#include "platform/linux/HidrawController.h"
#include "platform/linux/IcmpEchoClient.h"
#include "platform/linux/IniFile.h"
#include "platform/linux/LogindShutdownWatch.h"
#include "platform/linux/PciDeviceClasses.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/Windows1251TextFiles.h"
#include "platform/linux/XdgAutostart.h"
#include "platform/linux/XdgConfigHome.h"
#include "tools.h"

namespace {

using namespace platform::linux_backend;

constexpr int kSessionEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Signals the program has no use for, whose default action would end it without a
// notice to the watchdog: SIGPIPE (a write to a closed pipe fails with EPIPE instead),
// and the user signals anyone of the same user may send.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGUSR1, SIGUSR2};

std::string AutostartFolder(const std::string& configHome) {
  return configHome.empty() ? std::string() : configHome + "/autostart";
}

}  // namespace

// Declared in the order of building: each part uses only those above it, and they go
// in the reverse order, the windows first.
struct Program::Parts {
  explicit Parts(platform::UserMessages& messages)
      : messages(messages),
        deviceNotices(loop),
        hid(loop, deviceNotices.HidNodeNotices(), watchdog::kWatchdogProduct),
        adapterPresence(loop, deviceNotices, [this] { deviceNotices.NoteChange(); }),
        configHome(XdgConfigHome()),
        settings(executable, configHome),
        autostart(executable, AutostartFolder(configHome)),
        icmp(loop),
        services{.loop = loop,
                 .hid = hid,
                 .deviceClasses = deviceClasses,
                 .adapterPresence = adapterPresence,
                 .clock = clock,
                 .messages = messages,
                 .settings = settings,
                 .autostart = autostart,
                 .executable = executable,
                 .textFiles = textFiles,
                 .icmp = icmp},
        mainForm(forms, services, state),
        chooser(forms, services, state),
        countdown(forms, services, state) {}

  platform::UserMessages& messages;
  SdEventLoop loop;
  SystemClock clock;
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
  Services services;
  ProgramState state;
  Forms forms;
  TMainForm mainForm;
  THID chooser;
  TTool countdown;
  std::vector<base::Subscription> signalWatches;
  std::unique_ptr<LogindShutdownWatch> logind;
};

Program::Program(platform::UserMessages& messages) : parts_(std::make_unique<Parts>(messages)) {
  Parts& parts = *parts_;
  for (const int signal : kSessionEndSignals) {
    parts.signalWatches.push_back(parts.loop.WatchSignal(signal, [this, signal] {
      base::LogInfo(std::string("signal ") + sigabbrev_np(signal) + ": end of session");
      EndSession();
    }));
  }
  parts.logind = std::make_unique<LogindShutdownWatch>(parts.loop, [this] { EndSession(); });
  // Posted after the controller's first device change, so that it comes once the
  // watchdogs present at start have been found and written to.
  parts.loop.Post([] {
    base::LogInfo("ready");
    sd_notify(0, "READY=1");
  });
}

Program::~Program() = default;

SdEventLoop& Program::Loop() { return parts_->loop; }

Forms& Program::Windows() { return parts_->forms; }

// WMShutdown acts once, whichever way out came first; the notice is written before
// logind may go on with the shutdown.
void Program::EndSession() {
  parts_->mainForm.WMShutdown();
  parts_->logind->ReleaseDelay();
}

CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine commandLine;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (argument == "--headless") {
      commandLine.headless = true;
    } else {
      base::LogWarning("argument ignored: " + argument + " (the program takes only --headless)");
    }
  }
  return commandLine;
}

bool AnotherInstanceRuns(platform::UserMessages& messages) {
  if (!platform::InstanceRunning()) return false;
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

int RunHeadless() {
  PrepareSignals();
  ConsoleMessages messages;
  base::SetUncaughtErrorDisplay([&messages](const std::string& message) { messages.Error(message); });
  if (AnotherInstanceRuns(messages)) return 0;
  Program program(messages);
  return program.Loop().Run();
}
