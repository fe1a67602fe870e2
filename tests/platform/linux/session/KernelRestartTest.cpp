// Whether the process may restart the machine, read from its own capabilities; and the
// restart itself, only in a child that has given up CAP_SYS_BOOT for good (and checked
// that it has), so that the kernel refuses it.

#include "platform/linux/session/KernelRestart.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "StandardErrorCapture.h"
#include "base/Log.h"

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

// A test process holds no CAP_SYS_BOOT of its own (none may restart the machine), so
// the answer with it is asked in a child made in a user namespace of its own: there it
// holds every capability, the namespace's, with which the kernel would still refuse.
// Made by clone itself, which a threaded process may call (unshare refuses it, and a
// sanitizer's runtime keeps a thread of its own in a forked child).
TEST(KernelRestartTest, PermittedWithCapSysBootInTheEffectiveSet) {
  const long child = syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, 0);
  if (child == 0) {
    if (!HasEffective(CAP_SYS_BOOT)) _exit(3);
    _exit(SystemKernelRestart().Permitted() ? 1 : 0);
  }
  if (child < 0) GTEST_SKIP() << "this machine makes no user namespace for the test: " << std::strerror(errno);
  int status = 0;
  waitpid(static_cast<pid_t>(child), &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "the child in its user namespace lacks CAP_SYS_BOOT";
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// Root without the capability (a container's root) may not restart the machine.
TEST(KernelRestartTest, NotPermittedWithoutIt) { EXPECT_FALSE(PermittedWithoutTheCapability()); }

// Out of every set, the bounding one too; true only when none holds it any more.
bool GiveUpCapSysBoot() {
  if (prctl(PR_CAPBSET_DROP, CAP_SYS_BOOT, 0, 0, 0) != 0 && prctl(PR_CAPBSET_READ, CAP_SYS_BOOT, 0, 0, 0) != 0) {
    return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, sets) != 0) return false;
  const auto bit = CAP_TO_MASK(CAP_SYS_BOOT);
  auto& set = sets[CAP_TO_INDEX(CAP_SYS_BOOT)];
  set.effective &= ~bit;
  set.permitted &= ~bit;
  set.inheritable &= ~bit;
  if (syscall(SYS_capset, &header, sets) != 0 || syscall(SYS_capget, &header, sets) != 0) return false;
  return (set.effective & bit) == 0 && (set.permitted & bit) == 0 && prctl(PR_CAPBSET_READ, CAP_SYS_BOOT, 0, 0, 0) == 0;
}

TEST(KernelRestartTest, WritesTheBuffersOutThenAsksTheKernelAndSaysEachStep) {
  const fakes::ChildOutput child = fakes::StandardErrorOfChild([] {
    if (!GiveUpCapSysBoot()) _exit(2);
    SystemKernelRestart().Restart();
    base::FlushLog();
  });
  ASSERT_TRUE(WIFEXITED(child.status)) << child.text;
  ASSERT_NE(WEXITSTATUS(child.status), 2) << "the child could not give up CAP_SYS_BOOT";
  const std::string& log = child.text;
  const auto writing = log.find("reboot: writing the file systems' buffers out");
  const auto written = log.find("reboot: buffers written out; the kernel restarts the PC");
  const auto refused = log.find("reboot: the kernel refused: Operation not permitted");
  ASSERT_NE(writing, std::string::npos) << log;
  ASSERT_NE(written, std::string::npos) << log;
  ASSERT_NE(refused, std::string::npos) << log;
  EXPECT_LT(writing, written);
  EXPECT_LT(written, refused);
}

TEST(KernelRestartTest, SyncIsWaitedForWithinItsBound) {
  EXPECT_TRUE(platform::linux_backend::SyncWithin(std::chrono::seconds(60)));
}

}  // namespace
