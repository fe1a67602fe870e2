// kestruned: the headless front, for machines without a desktop; it links no Qt.

#include "Program.h"
#include "base/Log.h"

int main(int argc, char** argv) {
  ReadCommandLine(argc, argv);
  base::LogInfo("front: headless");
  return RunHeadless();
}
