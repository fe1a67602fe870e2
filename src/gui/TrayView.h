#pragma once

#include "gui/Binder.h"

class QSystemTrayIcon;
class TMainForm;

namespace gui {

// The notification-area icon: its image follows the model's image index, a double
// click and its menu (N5, N6) go to the models.
class TrayView {
 public:
  // The icon and its menu belong to owner (the main window), which finds them by
  // name; the tray view must end before owner does.
  TrayView(TMainForm& form, QWidget* owner);
  ~TrayView();
  TrayView(const TrayView&) = delete;
  TrayView& operator=(const TrayView&) = delete;

 private:
  Binder binder_;
};

}  // namespace gui
