#pragma once

#include "platform/UserMessages.h"

namespace platform::linux_backend {

// The messages of a program without a display: lines of the log. Nobody is there to
// answer, so a question is answered No and the save dialog chooses no file.
class ConsoleMessages : public UserMessages {
 public:
  void Information(const std::string& caption, const std::string& text) override;
  void Error(const std::string& text) override;
  bool Question(const std::string& text) override;
  std::optional<std::string> SaveFileName(const SaveFileDialog& dialog) override;
};

}  // namespace platform::linux_backend
