#pragma once

// The service's messages while it runs an action a window sent: it waits on no window,
// so a question is answered No and handed to the window to ask (the window sends the
// action again when the user says Yes), and a message box is handed to the window to
// show. Outside such an action, the messages go where they went before.

#include <optional>
#include <string>
#include <vector>

#include "fronts/FrontWire.h"
#include "platform/UserMessages.h"

namespace fronts {

class FrontAnswers : public platform::UserMessages {
 public:
  explicit FrontAnswers(platform::UserMessages& others) : others_(others) {}

  void Information(const std::string& caption, const std::string& text) override;
  void Error(const std::string& text) override;
  bool Question(const std::string& text) override;
  std::optional<std::string> SaveFileName(const platform::SaveFileDialog& dialog) override;

  // What the handlers asked and showed while it lived.
  struct Asked {
    std::vector<std::string> questions;
    std::vector<Notice> notices;
  };

  // For as long as it lives, the messages are the window's action's: with confirmed,
  // its first question is answered Yes (the user said so in the window).
  class Scope {
   public:
    Scope(FrontAnswers& answers, bool confirmed);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    const Asked& What() const { return answers_.asked_; }

   private:
    FrontAnswers& answers_;
  };

 private:
  platform::UserMessages& others_;
  bool answering_ = false;
  bool confirmationLeft_ = false;
  Asked asked_;
};

}  // namespace fronts
