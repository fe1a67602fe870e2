#pragma once

#include <memory>

#include "platform/UserMessages.h"
#include "platform/linux/loop/SdEventLoop.h"
#include "platform/linux/session/PortalFileChooser.h"

namespace gui {

// Message boxes and file dialogs without an owner window, each running its own modal
// loop until the user answers.
class DialogMessages : public platform::UserMessages {
 public:
  void Information(const std::string& caption, const std::string& text) override;
  void Error(const std::string& text) override;
  bool Question(const std::string& text) override;
  // The desktop's file chooser portal once UsePortalOn has been called, where the
  // session has one; otherwise Qt's own dialog.
  std::optional<std::string> SaveFileName(const platform::SaveFileDialog& dialog) override;

  // The save dialog asks the portal from now on, on the program's loop; with nullptr no
  // more (before that loop goes).
  void UsePortalOn(platform::linux_backend::SdEventLoop* loop);

 private:
  std::unique_ptr<platform::linux_backend::PortalFileChooser> portal_;
  bool noPortalLogged_ = false;
};

}  // namespace gui
