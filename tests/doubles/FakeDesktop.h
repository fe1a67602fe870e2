#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Desktop.h"

namespace fakes {

// Records the pages opened; holds the clipboard's text, or refuses it as a clipboard
// that another program keeps open does.
class FakeDesktop : public platform::Desktop {
 public:
  void OpenUrl(const std::string& url) override { opened.push_back(url); }
  void SetClipboardText(const std::string& text) override {
    if (clipboardLocked) throw std::runtime_error("Cannot open clipboard");
    clipboard = text;
  }

  std::vector<std::string> opened;
  std::string clipboard;
  bool clipboardLocked = false;
};

}  // namespace fakes
