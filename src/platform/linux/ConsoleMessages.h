#pragma once

#include "platform/UserMessages.h"

namespace platform::linux_backend {

// The messages of a program without a display: lines of the log.
class ConsoleMessages : public UserMessages {
 public:
  void Information(const std::string& caption, const std::string& text) override;
  void Error(const std::string& text) override;
};

}  // namespace platform::linux_backend
