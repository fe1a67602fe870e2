#pragma once

#include "platform/UserMessages.h"

namespace gui {

// Message boxes and file dialogs without an owner window, each running its own modal
// loop until the user answers.
class DialogMessages : public platform::UserMessages {
 public:
  void Information(const std::string& caption, const std::string& text) override;
  void Error(const std::string& text) override;
  bool Question(const std::string& text) override;
  std::optional<std::string> SaveFileName(const platform::SaveFileDialog& dialog) override;
};

}  // namespace gui
