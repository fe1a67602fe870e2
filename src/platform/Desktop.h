#pragma once

#include <string>

namespace platform {

// What the user's desktop does for the program: opening a web page in the default
// browser and holding a text on the clipboard. Without a desktop there is neither.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Hands the address to the desktop's own opener and returns at once; whether a
  // browser showed it is not known, and a failure changes nothing.
  virtual void OpenUrl(const std::string& url) = 0;
  // Replaces the clipboard's whole content by the plain text. Throws
  // std::runtime_error("Cannot open clipboard") when the clipboard cannot be set; it
  // then keeps what it had.
  virtual void SetClipboardText(const std::string& text) = 0;
};

}  // namespace platform
