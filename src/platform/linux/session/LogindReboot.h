#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "platform/Reboot.h"
#include "platform/linux/session/KernelRestart.h"
#include "platform/linux/session/SystemBus.h"

namespace platform::linux_backend {

// The reboot as logind does it (Reboot, not interactive, on the program's system bus).
// Where logind cannot be reached or refuses, the service manager is asked for the
// same orderly reboot: systemd's StartUnit("reboot.target", "replace-irreversibly"),
// which is what logind itself asks of it, so the services still stop in order and the
// file systems are unmounted. Only where neither takes it, and the process may restart
// the machine, comes the kernel's own restart. The program ends right after asking, so
// each answer is awaited, but only for a few seconds.
class LogindReboot : public Reboot {
 public:
  LogindReboot(SystemBus& bus, KernelRestart& kernel);
  bool Request() override;

 private:
  bool AskLogind();
  bool AskServiceManager();
  // The call on the bus with its deadline; true when answered without an error. The
  // answer is logged, with what was asked.
  bool Call(sd_bus_message* call, std::uint64_t deadlineUs, const std::string& what);

  SystemBus& bus_;
  KernelRestart& kernel_;
};

}  // namespace platform::linux_backend
