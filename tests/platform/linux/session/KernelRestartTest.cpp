// Whether the process may restart the machine, read from its own capabilities. Restart()
// itself is never called here.

#include "platform/linux/session/KernelRestart.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::linux_backend::SystemKernelRestart;

bool HasEffective(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
  return syscall(SYS_capget, &header, sets) == 0 &&
         (sets[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
}

// In a child, which lowers CAP_SYS_BOOT from its effective set and asks.
bool PermittedWithoutTheCapability() {
  const pid_t child = fork();
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, sets) != 0) _exit(2);
    sets[CAP_TO_INDEX(CAP_SYS_BOOT)].effective &= ~CAP_TO_MASK(CAP_SYS_BOOT);
    if (syscall(SYS_capset, &header, sets) != 0) _exit(2);
    _exit(SystemKernelRestart().Permitted() ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not lower its capability";
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(KernelRestartTest, PermittedWithCapSysBootInTheEffectiveSet) {
  if (!HasEffective(CAP_SYS_BOOT)) GTEST_SKIP() << "this process lacks CAP_SYS_BOOT (run as root)";
  EXPECT_TRUE(SystemKernelRestart().Permitted());
}

// Root without the capability (a container's root) may not restart the machine.
TEST(KernelRestartTest, NotPermittedWithoutIt) { EXPECT_FALSE(PermittedWithoutTheCapability()); }

}  // namespace
