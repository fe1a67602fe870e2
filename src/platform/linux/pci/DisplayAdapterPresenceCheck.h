#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "base/Subscription.h"
#include "platform/AdapterPresenceWatch.h"
#include "platform/DeviceNotices.h"
#include "platform/EventLoop.h"

namespace platform::linux_backend {

// Every 5 s while enabled, reads the vendor ID (two bytes of `config`) of each display
// function sysfs listed at the last device notice, or when it was switched on, and
// nothing else. When one has come to answer or stopped answering since then, it calls
// onPresenceChanged once, and compares with the new state from then on. Each device
// notice (whose census sees the same sysfs) takes the list and the state afresh, so a
// change that a notice has already brought raises nothing more.
class DisplayAdapterPresenceCheck : public AdapterPresenceWatch {
 public:
  static constexpr EventLoop::Milliseconds kCheckInterval{5000};

  DisplayAdapterPresenceCheck(EventLoop& loop, DeviceNotices& notices, std::function<void()> onPresenceChanged);
  DisplayAdapterPresenceCheck(const DisplayAdapterPresenceCheck&) = delete;
  DisplayAdapterPresenceCheck& operator=(const DisplayAdapterPresenceCheck&) = delete;

  void SetEnabled(bool enabled) override;

  // One look now, as the timer takes it.
  void Check();

 private:
  struct Adapter {
    std::filesystem::path config;
    bool answers;
  };

  void TakeState();

  EventLoop& loop_;
  std::function<void()> onPresenceChanged_;
  std::vector<Adapter> adapters_;
  base::Subscription timer_;
  // Declared last, so that no notice reaches what is already gone.
  base::Subscription notices_;
};

}  // namespace platform::linux_backend
