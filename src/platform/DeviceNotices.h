#pragma once

#include <functional>

namespace platform {

// The operating system's notices that device nodes were added or removed. Every
// subscriber gets each notice, on the user-interface thread.
class DeviceNotices {
 public:
  virtual ~DeviceNotices() = default;
  virtual void Subscribe(std::function<void()> onNotice) = 0;
};

}  // namespace platform
