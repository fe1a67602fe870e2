#include "fronts/FrontAnswers.h"

namespace fronts {

void FrontAnswers::Information(const std::string& caption, const std::string& text) {
  if (!answering_) return others_.Information(caption, text);
  asked_.notices.push_back({caption, text, false});
}

void FrontAnswers::Error(const std::string& text) {
  if (!answering_) return others_.Error(text);
  asked_.notices.push_back({"", text, true});
}

bool FrontAnswers::Question(const std::string& text) {
  if (!answering_) return others_.Question(text);
  if (confirmationLeft_) {
    confirmationLeft_ = false;
    return true;
  }
  asked_.questions.push_back(text);
  return false;
}

// The window saves files itself, as its user: no dialog comes from here.
std::optional<std::string> FrontAnswers::SaveFileName(const platform::SaveFileDialog& dialog) {
  if (!answering_) return others_.SaveFileName(dialog);
  return std::nullopt;
}

FrontAnswers::Scope::Scope(FrontAnswers& answers, bool confirmed) : answers_(answers) {
  answers_.answering_ = true;
  answers_.confirmationLeft_ = confirmed;
  answers_.asked_ = {};
}

FrontAnswers::Scope::~Scope() {
  answers_.answering_ = false;
  answers_.confirmationLeft_ = false;
}

}  // namespace fronts
