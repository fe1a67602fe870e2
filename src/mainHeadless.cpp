// kestruned: the headless front, for machines without a desktop; it links no Qt.

#include "Program.h"
#include "base/Log.h"
#include "platform/linux/StandardDescriptors.h"

int main(int argc, char** argv) {
  platform::linux_backend::OpenClosedStandardDescriptors();
  const CommandLine commandLine = ReadCommandLine(argc, argv);
  if (!commandLine.command.empty()) return RunInstanceCommand(commandLine.command);
  base::LogInfo("front: headless");
  return RunHeadless();
}
