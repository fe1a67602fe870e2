#include "platform/linux/session/KernelRestart.h"

#include <linux/capability.h>
#include <sys/reboot.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "base/Log.h"

namespace platform::linux_backend {

bool SystemKernelRestart::Permitted() const {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, sets) != 0) return false;
  return (sets[CAP_TO_INDEX(CAP_SYS_BOOT)].effective & CAP_TO_MASK(CAP_SYS_BOOT)) != 0;
}

// On a thread of its own: a mount whose server has gone (a dead NFS server) holds
// sync() for as long as it is gone, and the restart must come all the same.
bool SyncWithin(std::chrono::milliseconds bound) {
  auto synced = std::make_shared<std::promise<void>>();
  std::future<void> done = synced->get_future();
  try {
    std::thread([synced] {
      ::sync();
      synced->set_value();
    }).detach();
  } catch (const std::system_error& error) {
    base::LogWarning(std::string("reboot: the buffers cannot be written out: ") + error.what());
    return false;
  }
  return done.wait_for(bound) == std::future_status::ready;
}

void SystemKernelRestart::Restart() {
  base::LogInfo("reboot: writing the file systems' buffers out");
  if (SyncWithin(kSyncBound)) {
    base::LogInfo("reboot: buffers written out; the kernel restarts the PC");
  } else {
    base::LogWarning("reboot: the buffers were not all written out within " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kSyncBound).count()) +
                     " s; the kernel restarts the PC all the same");
  }
  reboot(RB_AUTOBOOT);
  base::LogError(std::string("reboot: the kernel refused: ") + std::strerror(errno));
}

}  // namespace platform::linux_backend
