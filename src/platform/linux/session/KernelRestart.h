#pragma once

#include <chrono>

namespace platform::linux_backend {

// Writes the file systems' buffers out (sync), waiting at most the bound; false when it
// had not finished by then (it goes on in the background).
bool SyncWithin(std::chrono::milliseconds bound);

// The kernel's own restart: the last way to reboot when logind cannot be asked. Behind
// an interface, so that a test can stand in for the one call that would restart its
// machine.
class KernelRestart {
 public:
  virtual ~KernelRestart() = default;
  // Whether this process may restart the machine: CAP_SYS_BOOT in its effective set
  // (which is where root has it).
  virtual bool Permitted() const = 0;
  // Writes the file systems' buffers out (for a bounded time), then restarts; returns
  // only when the kernel refuses.
  virtual void Restart() = 0;
};

class SystemKernelRestart : public KernelRestart {
 public:
  // Far beyond what a healthy disk takes for a rig's few dirty pages.
  static constexpr std::chrono::milliseconds kSyncBound{10000};

  bool Permitted() const override;
  void Restart() override;
};

}  // namespace platform::linux_backend
