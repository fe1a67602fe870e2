#pragma once

#include <QWidget>

#include "controls/Controls.h"

namespace gui {

class Binder;

// A top-level window that follows its Window model: caption, enabled state, whether
// it is shown, whether its title bar has a close button, and the model's requests to
// come to the front. A close (the title bar's button, or the desktop's own close) is
// the user's close (Window::UserClose); the model's handlers decide what happens, and
// the window hides when the model does.
class ModelWindow : public QWidget {
  Q_OBJECT

 public:
  ModelWindow(controls::Window& model, Qt::WindowFlags flags);

  // Call once the window's contents are laid out.
  void Bind(Binder& binder);
  // Centres the window on its screen each time the model shows it.
  void SetCentredOnShow(bool centred) { centredOnShow_ = centred; }

 signals:
  void Minimised();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Refresh();
  void ShowFromModel();
  void HideFromModel();
  void BringToFront();

  controls::Window& model_;
  bool centredOnShow_ = false;
  // What the model last asked for: a user's minimising must not be undone by the next
  // change of caption.
  bool shownByModel_ = false;
  int frontRequestsSeen_ = 0;
};

}  // namespace gui
