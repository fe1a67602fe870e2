#pragma once

#include "platform/Desktop.h"

namespace platform::linux_backend {

// The desktop of a program without a display: no browser to open a page in (the
// address is logged, so that whoever reads the log can open it) and no clipboard.
class ConsoleDesktop : public Desktop {
 public:
  void OpenUrl(const std::string& url) override;
  void SetClipboardText(const std::string& text) override;
};

}  // namespace platform::linux_backend
