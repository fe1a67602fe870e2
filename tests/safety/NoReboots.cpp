// No test may restart the machine it runs on, whatever a stand-in logind answers or a
// test's own mistake leads the program under test to ask. Run as root, a test process
// and everything it starts could: the program's last resort when logind cannot be
// reached is the kernel's restart. So before main, every test process gives up the
// right to reboot, for itself and for all it starts (the bounding set is inherited),
// and a process that cannot give it up ends at once.

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr unsigned kBootWord = CAP_SYS_BOOT / 32;
constexpr unsigned kBootBit = 1u << (CAP_SYS_BOOT % 32);

bool HoldsTheRightToReboot() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return true;
  return (data[kBootWord].permitted & kBootBit) != 0 || (data[kBootWord].effective & kBootBit) != 0;
}

void GiveUpTheRightToReboot() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return;
  data[kBootWord].effective &= ~kBootBit;
  data[kBootWord].permitted &= ~kBootBit;
  data[kBootWord].inheritable &= ~kBootBit;
  syscall(SYS_capset, &header, data);
}

[[maybe_unused]] const bool kRebootsForbidden = [] {
  // Refused without CAP_SETPCAP, that is, to a process that is not root; such a process
  // has nothing to give up, unless its file gave it the right, which the check finds.
  prctl(PR_CAPBSET_DROP, CAP_SYS_BOOT, 0, 0, 0);
  GiveUpTheRightToReboot();
  const bool childrenAsRootWouldHoldIt = geteuid() == 0 && prctl(PR_CAPBSET_READ, CAP_SYS_BOOT, 0, 0, 0) != 0;
  if (HoldsTheRightToReboot() || childrenAsRootWouldHoldIt) {
    std::fputs("this test process cannot give up the right to reboot the machine; it does not run\n", stderr);
    std::_Exit(70);
  }
  return true;
}();

}  // namespace
