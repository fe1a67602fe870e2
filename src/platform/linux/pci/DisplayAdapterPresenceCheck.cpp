/*
 * Polls the known display adapters and reports when one starts or stops answering. TakeState
 * records the list and the answers to compare with, and Check updates only the answers. The timer
 * handle doubles as the enabled flag.
 */
#include "platform/linux/pci/DisplayAdapterPresenceCheck.h"

#include <string>

#include "base/Log.h"
#include "platform/linux/pci/PciFunctions.h"
#include "platform/linux/pci/SysfsPaths.h"

namespace platform::linux_backend {

DisplayAdapterPresenceCheck::DisplayAdapterPresenceCheck(EventLoop& loop, DeviceNotices& notices,
                                                         std::function<void()> onPresenceChanged)
    : loop_(loop), onPresenceChanged_(std::move(onPresenceChanged)) {
  notices_ = notices.Subscribe([this] {
    // While the check is off a notice is ignored; SetEnabled takes a fresh state when it is
    // switched on.
    if (timer_) TakeState();
  });
}

void DisplayAdapterPresenceCheck::SetEnabled(bool enabled) {
  if (enabled == static_cast<bool>(timer_)) return;
  if (!enabled) {
    timer_.Reset();
    adapters_.clear();
    return;
  }
  TakeState();
  timer_ = loop_.StartRepeatingTimer(kCheckInterval, [this] { Check(); });
}

void DisplayAdapterPresenceCheck::TakeState() {
  adapters_.clear();
  // A listing that fails counts as an empty one, so Check has nothing to report until the state is
  // taken again.
  for (const PciFunction& function : ListPciFunctions(SysfsRoot(), kDisplayBaseClass).value_or(std::vector<PciFunction>{})) {
    adapters_.push_back({function.ConfigFile(), ConfigurationAnswers(function.ConfigFile())});
  }
}

void DisplayAdapterPresenceCheck::Check() {
  bool changed = false;
  for (Adapter& adapter : adapters_) {
    const bool answers = ConfigurationAnswers(adapter.config);
    if (answers == adapter.answers) continue;
    adapter.answers = answers;
    changed = true;
    base::LogInfo("display adapter " + adapter.config.parent_path().filename().string() +
                  (answers ? ": answers again" : ": no longer answers (off the bus)"));
  }
  // Called after the loop, so several changes raise one call, and a callback that switches the
  // check off does not clear adapters_ during the iteration.
  if (changed) onPresenceChanged_();
}

}  // namespace platform::linux_backend
