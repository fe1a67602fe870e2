#pragma once

#include <string>

namespace platform {

// The language the user reads the windows in. The windows hold their texts in the
// program's own language; a front may show them translated, and what the user takes
// away from a window as text (a saved list) must read as the window did.
class WindowLanguage {
 public:
  virtual ~WindowLanguage() = default;
  // The text as the user's window shows it.
  virtual std::string AsShown(const std::string& text) const = 0;
};

// The program's own language, where nothing is translated: the headless front, and a
// window whose user reads Russian.
class SourceLanguage : public WindowLanguage {
 public:
  std::string AsShown(const std::string& text) const override { return text; }
};

}  // namespace platform
