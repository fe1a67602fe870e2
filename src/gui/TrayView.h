#pragma once

#include <functional>

#include "gui/Binder.h"

class QSystemTrayIcon;
class QTimer;
class QWidget;
class TMainForm;

namespace gui {

// The notification-area icon: its image follows the model's image index, a double
// click and its menu (N5, N6) go to the models. It tells the model whether the
// desktop has a tray, at start and then every few seconds, so that a tray that comes
// after the program (a panel started later at login) is used from then on.
class TrayView {
 public:
  using HostCheck = std::function<bool()>;
  static constexpr int kHostCheckIntervalMs = 2000;

  // The icon and its menu belong to owner (the main window), which finds them by
  // name; the tray view must end before owner does. hostAvailable says whether the
  // desktop has a tray; by default Qt's own answer.
  TrayView(TMainForm& form, QWidget* owner, HostCheck hostAvailable = {});
  ~TrayView();
  TrayView(const TrayView&) = delete;
  TrayView& operator=(const TrayView&) = delete;

  // Asks whether the desktop has a tray now, and tells the model when that changed.
  void CheckHost();

 private:
  TMainForm& form_;
  HostCheck hostAvailable_;
  QSystemTrayIcon* icon_;
  QTimer* hostCheck_;
  Binder binder_;
};

}  // namespace gui
