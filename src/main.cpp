// kestrune: the GUI front, when a display can be opened; otherwise it becomes the
// headless front, kestruned.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/CommandLine.h"
#include "Program.h"
#include "base/Log.h"
#include "gui/DisplayProbe.h"
#include "gui/GuiFront.h"
#include "platform/linux/instance/ExecutablePath.h"
#include "platform/linux/instance/StandardDescriptors.h"

namespace {

constexpr char kExecutable[] = "kestrune";
constexpr char kHeadlessExecutable[] = "kestruned";

// What the running program was asked for; kept for the headless front it may become.
ProgramOptions options;

// kestruned from beside this executable, so that the headless process maps no Qt
// library; without it, the same front in this process. The options go with it.
int BecomeHeadless() {
  const std::string self = platform::linux_backend::ProcSelfExecutable().Path();
  const std::string headless = self.substr(0, self.rfind('/') + 1) + kHeadlessExecutable;
  if (!self.empty()) {
    std::string metricsOption = "--metrics-file=" + options.metricsFile;
    std::vector<char*> argv{const_cast<char*>(headless.c_str())};
    if (!options.metricsFile.empty()) argv.push_back(metricsOption.data());
    argv.push_back(nullptr);
    // What is queued is lost with this process image otherwise.
    base::FlushLog();
    ::setenv(kFrontLoggedVariable, "1", 1);
    execv(headless.c_str(), argv.data());
    ::unsetenv(kFrontLoggedVariable);
  }
  base::LogWarning("cannot start " + headless + ": running headless in this process");
  TakeTheUsersLocale();
  return RunHeadless(options);
}

// Qt could not open the display after all (it went away since the probe): nothing of
// the GUI was made yet, so the process becomes the headless front instead of dying.
void BecomeHeadlessAfterToolkitFailure(const std::string& message) {
  base::LogWarning("front: headless (the toolkit cannot open the display: " + message + ")");
  const int exitCode = BecomeHeadless();
  // Within the toolkit's half-made application: nothing of it may be torn down.
  base::FlushLog();
  _exit(exitCode);
}

}  // namespace

int main(int argc, char** argv) {
  platform::linux_backend::OpenClosedStandardDescriptors();
  const CommandLine commandLine = ReadCommandLine(argc, argv);
  if (commandLine.action != CommandLineAction::Run) return ShowInformation(commandLine.action, kExecutable, stdout);
  if (!commandLine.command.empty()) return RunInstanceCommand(kExecutable, commandLine.command);
  options.metricsFile = commandLine.metricsFile;
  // Before the display probe, which may take its full deadline: a signal the program
  // ignores or holds for its loop must not end it meanwhile. Both survive the exec of
  // the headless front, and a held one waits there for its loop.
  PrepareSignals();
  // A desktop program has no business above every other process; the service asks.
  if (commandLine.realtime) base::LogWarning("argument ignored: --realtime (kestruned only)");
  if (commandLine.headless) {
    base::LogInfo("front: headless (--headless)");
    return BecomeHeadless();
  }
  if (const std::optional<std::string> why = gui::DisplayUnusableReason()) {
    base::LogInfo("front: headless (" + *why + ")");
    return BecomeHeadless();
  }
  return gui::RunGui(argv[0], commandLine.own, BecomeHeadlessAfterToolkitFailure, options);
}
