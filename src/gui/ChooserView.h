#pragma once

#include <memory>

#include "gui/Binder.h"
#include "gui/ModelWindow.h"

class THID;

namespace gui {

// The device chooser "HID": a fixed dialog with the list of watchdogs found.
class ChooserView {
 public:
  explicit ChooserView(THID& form);
  ~ChooserView();
  ChooserView(const ChooserView&) = delete;
  ChooserView& operator=(const ChooserView&) = delete;

  ModelWindow& Window() { return *window_; }

 private:
  std::unique_ptr<ModelWindow> window_;
  Binder binder_;
};

}  // namespace gui
