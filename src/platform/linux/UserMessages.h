#pragma once

#include "platform/UserMessages.h"

namespace platform::linux_backend {

// Message boxes without an owner window, for the GUI.
class DialogMessages : public UserMessages {
 public:
  void Information(const std::string& caption, const std::string& text) override;
  void Error(const std::string& text) override;
};

// Standard error, for a machine without a display.
class ConsoleMessages : public UserMessages {
 public:
  void Information(const std::string& caption, const std::string& text) override;
  void Error(const std::string& text) override;
};

}  // namespace platform::linux_backend
