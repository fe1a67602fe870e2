// kestrune-emulator: an emulated HID KESTRUNE watchdog on FUSE, for end-to-end tests
// and for trying the program without the device.
//
//   kestrune-emulator serve [--state DIR] [--plug-watchdog]
//   kestrune-emulator ctl [--state DIR] REQUEST WORD...

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "ControlProtocol.h"
#include "ControlServer.h"
#include "EmulatorClient.h"
#include "HidrawFilesystem.h"
#include "PciBus.h"
#include "StateDirectory.h"

namespace {

constexpr char kUsage[] =
    "usage: kestrune-emulator serve [--state DIR] [--plug-watchdog]\n"
    "       kestrune-emulator ctl [--state DIR] REQUEST [WORD...]\n"
    "requests: plug [key=value...], unplug NODE, inject NODE HEX, set NODE key=value...,\n"
    "          writes NODE fail|work|stall SECONDS, state NODE, files [NODE], log [from=SEQ], list,\n"
    "          gpu-add [vendor=HEX] [device=HEX] [class=HEX], gpu-remove ADDRESS, gpu-drop ADDRESS,\n"
    "          gpu-power ADDRESS active|suspended\n";

struct Options {
  std::filesystem::path state = emulator::DefaultStatePath();
  bool plugWatchdog = false;
  std::vector<std::string> words;
};

// Reads argv from index first on; false makes main print the usage. --state is taken only before
// the first request word: "ctl --state /tmp/a log from=3" gives the state /tmp/a and the words log
// and from=3, while a later --state is passed on as part of the request. Serving refuses a word it
// does not know. For ctl at least one word is required, and Control relies on that when it reads
// words[0].
bool ParseOptions(int argc, char** argv, int first, bool serving, Options& options) {
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--state" && i + 1 < argc && options.words.empty()) {
      options.state = argv[++i];
    } else if (serving && arg == "--plug-watchdog") {
      options.plugWatchdog = true;
    } else if (serving) {
      return false;
    } else {
      options.words.push_back(arg);
    }
  }
  return serving || !options.words.empty();
}

int Serve(const Options& options) {
  // Termination signals are read from a signalfd by the control loop; they are blocked
  // before any thread starts so that every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSignals, s);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // The descriptor delivers only signals that are blocked; an unblocked SIGTERM would still take
  // its default action and end the process without the clean-up below.
  const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::perror("kestrune-emulator: signalfd");
    return 1;
  }

  emulator::StateDirectory state(options.state);
  emulator::HidrawFilesystem filesystem(state.Roots());
  emulator::CreateSharedTree(state.Roots());
  emulator::PciBus pci(state.Roots());
  pci.AddMachineFunctions();
  filesystem.Mount();
  {
    // The inner scope destroys the control server before filesystem.Stop(), so no server built on
    // the filesystem is left when that is stopped.
    emulator::ControlServer server(filesystem, pci, state.ControlSocket().string());
    if (options.plugWatchdog) filesystem.Plug(emulator::DeviceSpec{});
    // Printed after the mount, the server's construction and the optional plug, so a process that
    // waits for the announcement finds all three done.
    std::printf("KESTRUNE_SYSFS_ROOT=%s\nKESTRUNE_DEV_ROOT=%s\n%s%s\n", state.Roots().sys.c_str(),
                state.Roots().dev.c_str(), emulator::kReadyAnnouncement, state.ControlSocket().c_str());
    // Standard output is fully buffered when it is a pipe; without the flush a waiting reader
    // would see nothing while Run is going on.
    std::fflush(stdout);
    server.Run(signalFd);
  }
  filesystem.Stop();
  close(signalFd);
  return 0;
}

int Control(const Options& options) {
  emulator::EmulatorClient client(emulator::ControlSocketPath(options.state).string());
  const std::vector<std::string> answer = client.Call(options.words);
  const bool lines = options.words[0] == "log" || options.words[0] == "list";
  std::string text;
  // The parts of a log or list answer get a line each; others are joined by spaces, and the last
  // space becomes the newline, so "a" and "b" print as "a b". An empty answer prints nothing.
  for (const std::string& part : answer) text += part + (lines ? "\n" : " ");
  if (!lines && !text.empty()) text.back() = '\n';
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  Options options;
  // The mode is checked first, so ParseOptions runs only for serve or ctl. A call without
  // arguments has an empty mode and ends here with status 2, which sets wrong usage apart from the
  // 1 of a failure.
  if ((mode != "serve" && mode != "ctl") || !ParseOptions(argc, argv, 2, mode == "serve", options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    return mode == "serve" ? Serve(options) : Control(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrune-emulator: %s\n", error.what());
    return 1;
  }
}
