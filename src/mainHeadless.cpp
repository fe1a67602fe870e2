// kestruned: the headless front, for machines without a desktop; it links no Qt.

#include "Program.h"
#include "base/Log.h"

namespace {
constexpr int kUsageExitCode = 2;
}

int main(int argc, char** argv) {
  if (!ReadCommandLine(argc, argv)) return kUsageExitCode;
  base::LogInfo("front: headless");
  return RunHeadless();
}
