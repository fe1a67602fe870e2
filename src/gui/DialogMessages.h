#pragma once

#include "platform/UserMessages.h"

namespace gui {

// Message boxes without an owner window.
class DialogMessages : public platform::UserMessages {
 public:
  void Information(const std::string& caption, const std::string& text) override;
  void Error(const std::string& text) override;
};

}  // namespace gui
