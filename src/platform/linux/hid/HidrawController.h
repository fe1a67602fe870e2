#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/Log.h"
#include "base/Subscription.h"
#include "platform/DeviceNotices.h"
#include "platform/EventLoop.h"
#include "platform/HidController.h"
#include "platform/linux/hid/HidrawDevice.h"
#include "platform/linux/hid/HidrawNodes.h"

namespace platform::linux_backend {

// The HID controller over hidraw. Its list is the hidraw nodes in number order; on
// each device notice it rescans, and it raises its device change only when the set of
// nodes changed. A device is opened when it is checked out, never before, so a
// device that is not checked out is never opened at all.
//
// A device checked in while its node stays passes its writer on to the node's next
// object, so that the heartbeat the writer stands in for goes on through the program's
// give-back and new check-out of every device on a device change. A writer so passed
// on that the enumeration after it does not take again ends with that enumeration.
//
// With udevd, a new node may refuse to open for a moment after the kernel made it,
// until udev has set its permissions. So when a new node of the watched product
// refuses both reading and writing, the device change waits for a few short rescans
// first; other devices (a mouse) never hold it back. The log tells when a node of the
// watched product comes or goes.
class HidrawController : public HidController {
 public:
  HidrawController(EventLoop& loop, DeviceNotices& notices, std::string watchedProduct,
                   StandInTiming standInTiming = {});
  ~HidrawController() override;
  HidrawController(const HidrawController&) = delete;
  HidrawController& operator=(const HidrawController&) = delete;

  void Start() override;
  void Enumerate() override;
  std::shared_ptr<HidDevice> CheckOutByIndex(int index) override;
  void CheckIn(const std::shared_ptr<HidDevice>& device) override;

 private:
  void HandleNotice();
  void Rescan();
  bool SameNodes(const std::vector<HidrawNodeId>& nodes) const;
  bool NewNodeRefusesAccess(const std::vector<HidrawNodeId>& nodes) const;
  void Adopt(const std::vector<HidrawNodeId>& nodes);
  void LogWatchedNodes(const std::vector<std::shared_ptr<HidrawDevice>>& from,
                       const std::vector<std::shared_ptr<HidrawDevice>>& to, const char* what,
                       base::LogPriority priority) const;
  std::shared_ptr<HidrawDevice> MakeDevice(std::shared_ptr<const HidrawNodeInfo> info);
  void RaiseDeviceChange();

  EventLoop& loop_;
  const std::string watchedProduct_;
  const std::filesystem::path sysfsRoot_;
  const std::filesystem::path devRoot_;
  std::vector<std::shared_ptr<HidrawDevice>> devices_;  // in list order
  std::vector<std::weak_ptr<HidrawDevice>> lent_;       // checked out and not yet given back
  // Only the writer of the device that got the latest heartbeat stands in for it.
  const StandInTurn standInTurn_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  const StandInTiming standInTiming_;
  base::Subscription accessRetry_;
  int accessRetriesLeft_ = 0;
  // A post cannot be taken back, so the first scan that Start posts checks this, so
  // that it does not run on a controller that is gone.
  std::shared_ptr<bool> lifetime_ = std::make_shared<bool>(true);
  base::Subscription notices_;  // declared last: gone before what its callback uses
};

}  // namespace platform::linux_backend
