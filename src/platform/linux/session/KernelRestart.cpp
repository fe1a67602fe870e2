#include "platform/linux/session/KernelRestart.h"

#include <linux/capability.h>
#include <sys/reboot.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/Log.h"

namespace platform::linux_backend {

bool SystemKernelRestart::Permitted() const {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, sets) != 0) return false;
  return (sets[CAP_TO_INDEX(CAP_SYS_BOOT)].effective & CAP_TO_MASK(CAP_SYS_BOOT)) != 0;
}

void SystemKernelRestart::Restart() {
  sync();
  reboot(RB_AUTOBOOT);
  base::LogError(std::string("reboot: the kernel refused: ") + std::strerror(errno));
}

}  // namespace platform::linux_backend
