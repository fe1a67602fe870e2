#pragma once

#include "platform/Desktop.h"

namespace gui {

// The desktop through Qt: pages open with the desktop's own opener (the portal or
// xdg-open, started without a shell), texts go to the system clipboard.
class QtDesktop : public platform::Desktop {
 public:
  void OpenUrl(const std::string& url) override;
  void SetClipboardText(const std::string& text) override;
};

}  // namespace gui
