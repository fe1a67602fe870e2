#pragma once

#include "platform/Reboot.h"
#include "platform/linux/session/KernelRestart.h"
#include "platform/linux/session/SystemBus.h"

namespace platform::linux_backend {

// The reboot as logind does it (Reboot, not interactive, on the program's system bus),
// and the kernel's own restart where logind cannot be reached or refuses and the
// process may restart the machine. The program ends right after asking, so logind's
// answer is awaited, but only for a few seconds.
class LogindReboot : public Reboot {
 public:
  LogindReboot(SystemBus& bus, KernelRestart& kernel);
  bool Request() override;

 private:
  bool AskLogind();

  SystemBus& bus_;
  KernelRestart& kernel_;
};

}  // namespace platform::linux_backend
