#pragma once

#include <functional>

#include "base/Subscription.h"

namespace platform {

// The kind of notice the windows act on, as their handlers take it: device nodes were
// added or removed (DBT_DEVNODES_CHANGED).
inline constexpr unsigned kDevNodesChanged = 7;

// The operating system's notices that device nodes were added or removed. Every
// subscriber gets each notice, on the user-interface thread, for as long as it holds
// the handle that Subscribe returned.
class DeviceNotices {
 public:
  virtual ~DeviceNotices() = default;
  [[nodiscard]] virtual base::Subscription Subscribe(std::function<void()> onNotice) = 0;
};

}  // namespace platform
