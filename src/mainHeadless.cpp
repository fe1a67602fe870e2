// kestruned: the headless front, for machines without a desktop; it links no Qt.

#include <cstdio>
#include <cstdlib>

#include "commands/CommandLine.h"
#include "Program.h"
#include "base/Log.h"
#include "platform/linux/session/Realtime.h"
#include "platform/linux/instance/StandardDescriptors.h"

namespace {

constexpr char kExecutable[] = "kestruned";

}  // namespace

// --headless is taken and changes nothing: this front is headless already.
int main(int argc, char** argv) {
  const bool frontLogged = std::getenv(kFrontLoggedVariable) != nullptr;
  ::unsetenv(kFrontLoggedVariable);
  platform::linux_backend::OpenClosedStandardDescriptors();
  const CommandLine commandLine = ReadCommandLine(argc, argv);
  if (commandLine.action != CommandLineAction::Run) return ShowInformation(commandLine.action, kExecutable, stdout);
  if (!commandLine.command.empty()) return RunInstanceCommand(kExecutable, commandLine.command);
  TakeTheUsersLocale();
  if (!frontLogged) base::LogInfo("front: headless");
  // Before the program makes its threads and memory: what comes later is locked too.
  if (commandLine.realtime) platform::linux_backend::EnterRealtime();
  return RunHeadless();
}
