#pragma once

#include <string>

#include "platform/ExecutablePath.h"

namespace platform::linux_backend {

// The kernel's link to the running executable, /proc/self/exe.
class ProcSelfExecutable : public platform::ExecutablePath {
 public:
  std::string Path() const override;
};

}  // namespace platform::linux_backend
