#pragma once

#include "Forms.h"

namespace gui {

// The Qt Widgets views of the three windows and the tray icon (declaration to be
// completed by its implementation).
class Views {
 public:
  explicit Views(Forms& forms);
  ~Views();
};

}  // namespace gui
