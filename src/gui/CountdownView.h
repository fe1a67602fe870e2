#pragma once

#include <memory>

#include "gui/Binder.h"
#include "gui/ModelWindow.h"

class TTool;

namespace gui {

// The reboot countdown window: fixed size, centred on the screen when it opens.
class CountdownView {
 public:
  explicit CountdownView(TTool& form);
  ~CountdownView();
  CountdownView(const CountdownView&) = delete;
  CountdownView& operator=(const CountdownView&) = delete;

  ModelWindow& Window() { return *window_; }

 private:
  std::unique_ptr<ModelWindow> window_;
  Binder binder_;
};

}  // namespace gui
