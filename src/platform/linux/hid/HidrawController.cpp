#include "platform/linux/hid/HidrawController.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/Dispatch.h"
#include "base/Log.h"
#include "platform/linux/pci/SysfsPaths.h"

namespace platform::linux_backend {
namespace {

// udev sets a new node's permissions within milliseconds; half a second covers a busy
// machine, and a node that still refuses then is listed anyway, as one without access.
constexpr int kAccessRetryIntervalMs = 20;
constexpr int kAccessRetryAttempts = 25;

bool AccessRefused(const std::filesystem::path& node, int mode) {
  return faccessat(AT_FDCWD, node.c_str(), mode, AT_EACCESS) != 0 && errno == EACCES;
}

}  // namespace

HidrawController::HidrawController(EventLoop& loop, DeviceNotices& notices, std::string watchedProduct,
                                   StandInTiming standInTiming)
    : loop_(loop),
      watchedProduct_(std::move(watchedProduct)),
      sysfsRoot_(SysfsRoot()),
      devRoot_(DevRoot()),
      standInTiming_(standInTiming),
      notices_(notices.Subscribe([this] { HandleNotice(); })) {}

// Objects still lent out may outlive the controller; their readers must not call it.
HidrawController::~HidrawController() {
  for (const auto& lent : lent_) {
    if (const auto device = lent.lock()) device->Release();
  }
}

void HidrawController::Start() {
  loop_.Post([this, alive = std::weak_ptr<bool>(lifetime_)] {
    if (alive.expired()) return;
    Adopt(ListHidrawNodes(sysfsRoot_, devRoot_));
    RaiseDeviceChange();
  });
}

void HidrawController::Enumerate() {
  for (std::size_t index = 0; index < devices_.size(); ++index) {
    // Held during the call: checking the device in replaces it in the list.
    const std::shared_ptr<HidrawDevice> device = devices_[index];
    if (!OnEnumerate || !OnEnumerate(*device, static_cast<int>(index))) break;
  }
  // What the program did not take again it has given up: nothing writes to it now.
  for (const auto& device : devices_) {
    if (!device->CheckedOut()) device->Release();
  }
}

std::shared_ptr<HidDevice> HidrawController::CheckOutByIndex(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= devices_.size()) return nullptr;
  const std::shared_ptr<HidrawDevice>& device = devices_[static_cast<std::size_t>(index)];
  if (device->CheckedOut()) return nullptr;
  device->CheckOut([this](HidrawDevice& from, std::uint8_t reportId, const std::uint8_t* data, std::size_t size) {
    if (OnDeviceData) OnDeviceData(from, reportId, data, size);
  });
  std::erase_if(lent_, [](const std::weak_ptr<HidrawDevice>& lent) { return lent.expired(); });
  lent_.push_back(device);
  return device;
}

void HidrawController::CheckIn(const std::shared_ptr<HidDevice>& device) {
  auto* returned = dynamic_cast<HidrawDevice*>(device.get());
  if (returned == nullptr) return;
  // While its node stays, a fresh object takes the returned one's place in the list,
  // and its writer.
  const auto listed = std::find_if(devices_.begin(), devices_.end(),
                                   [returned](const auto& device) { return device.get() == returned; });
  if (listed == devices_.end()) {
    returned->Release();
  } else {
    *listed = MakeDevice(returned->Info());
    returned->HandOver(**listed);
  }
  std::erase_if(lent_, [returned](const std::weak_ptr<HidrawDevice>& lent) {
    return lent.expired() || lent.lock().get() == returned;
  });
}

void HidrawController::HandleNotice() {
  // A notice during the access retries rescans at once but does not renew them, so
  // that a stream of notices cannot hold the device change back for long.
  if (!accessRetry_) accessRetriesLeft_ = kAccessRetryAttempts;
  accessRetry_.Reset();
  Rescan();
}

void HidrawController::Rescan() {
  accessRetry_.Reset();
  const std::vector<HidrawNodeId> nodes = ListHidrawNodes(sysfsRoot_, devRoot_);
  if (SameNodes(nodes)) return;
  if (accessRetriesLeft_ > 0 && NewNodeRefusesAccess(nodes)) {
    --accessRetriesLeft_;
    accessRetry_ = loop_.StartTimer(EventLoop::Milliseconds(kAccessRetryIntervalMs), [this] { Rescan(); });
    return;
  }
  Adopt(nodes);
  RaiseDeviceChange();
}

bool HidrawController::SameNodes(const std::vector<HidrawNodeId>& nodes) const {
  return std::equal(nodes.begin(), nodes.end(), devices_.begin(), devices_.end(),
                    [](const HidrawNodeId& node, const auto& device) { return node == device->Info()->id; });
}

bool HidrawController::NewNodeRefusesAccess(const std::vector<HidrawNodeId>& nodes) const {
  return std::any_of(nodes.begin(), nodes.end(), [this](const HidrawNodeId& node) {
    const bool known = std::any_of(devices_.begin(), devices_.end(),
                                   [&node](const auto& device) { return device->Info()->id == node; });
    if (known) return false;
    // Sysfs tells the watched product's nodes first: no other node is looked at.
    if (ReadHidrawNode(node, sysfsRoot_, devRoot_).product != watchedProduct_) return false;
    const std::filesystem::path path = devRoot_ / node.name;
    return AccessRefused(path, R_OK) && AccessRefused(path, W_OK);
  });
}

// Known nodes keep their objects (and so their product string, read once); new nodes
// are read now; the objects of nodes that are gone leave the list.
void HidrawController::Adopt(const std::vector<HidrawNodeId>& nodes) {
  std::vector<std::shared_ptr<HidrawDevice>> adopted;
  adopted.reserve(nodes.size());
  for (const HidrawNodeId& node : nodes) {
    const auto known = std::find_if(devices_.begin(), devices_.end(),
                                    [&node](const auto& device) { return device->Info()->id == node; });
    if (known != devices_.end()) {
      adopted.push_back(*known);
    } else {
      adopted.push_back(MakeDevice(std::make_shared<const HidrawNodeInfo>(ReadHidrawNode(node, sysfsRoot_, devRoot_))));
    }
  }
  // Found is the ordinary course; a watchdog gone is no longer fed.
  LogWatchedNodes(devices_, adopted, "lost", base::LogPriority::Warning);
  LogWatchedNodes(adopted, devices_, "found", base::LogPriority::Info);
  devices_ = std::move(adopted);
}

// Logs the watched product's nodes that are in from but not in to.
void HidrawController::LogWatchedNodes(const std::vector<std::shared_ptr<HidrawDevice>>& from,
                                       const std::vector<std::shared_ptr<HidrawDevice>>& to, const char* what,
                                       base::LogPriority priority) const {
  for (const auto& device : from) {
    if (device->ProductString() != watchedProduct_) continue;
    const bool kept =
        std::any_of(to.begin(), to.end(), [&device](const auto& other) { return other->Info() == device->Info(); });
    if (!kept) base::Log(priority, std::string("watchdog ") + what + ": " + NodeAndProduct(*device->Info()));
  }
}

std::shared_ptr<HidrawDevice> HidrawController::MakeDevice(std::shared_ptr<const HidrawNodeInfo> info) {
  return std::make_shared<HidrawDevice>(loop_, std::move(info), standInTurn_, standInTiming_);
}

void HidrawController::RaiseDeviceChange() { base::Dispatch(OnDeviceChange); }

}  // namespace platform::linux_backend
