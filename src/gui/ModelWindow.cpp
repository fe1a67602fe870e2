#include "gui/ModelWindow.h"

#include <QCloseEvent>
#include <QScreen>
#include <QStyle>

#include "gui/Binder.h"
#include "gui/Translation.h"

namespace gui {

ModelWindow::ModelWindow(controls::Window& model, Qt::WindowFlags flags) : QWidget(nullptr, flags), model_(model) {}

void ModelWindow::Bind(Binder& binder) {
  shownByModel_ = !model_.Visible();  // so that the first refresh applies the model's state
  frontRequestsSeen_ = model_.FrontRequests();
  binder.Follow(model_, this, [this] { Refresh(); });
}

void ModelWindow::Refresh() {
  setWindowTitle(Shown(model_.Caption()));
  setEnabled(model_.Enabled());
  // Through the window manager's hints (_MOTIF_WM_HINTS on X11): the window manager
  // draws no close button and offers no close in the window's menu.
  if (windowFlags().testFlag(Qt::WindowCloseButtonHint) != model_.HasCloseCommand()) {
    const bool wasShown = isVisible();
    setWindowFlag(Qt::WindowCloseButtonHint, model_.HasCloseCommand());
    if (wasShown) show();  // new flags take the window off the screen
  }
  const bool frontRequested = model_.FrontRequests() != frontRequestsSeen_;
  frontRequestsSeen_ = model_.FrontRequests();
  if (model_.Visible() != shownByModel_) {
    shownByModel_ = model_.Visible();
    if (shownByModel_) {
      ShowFromModel();
    } else {
      HideFromModel();
    }
  } else if (shownByModel_ && frontRequested) {
    BringToFront();
  }
}

void ModelWindow::ShowFromModel() {
  if (centredOnShow_) {
    const QScreen* target = screen();
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), target->availableGeometry()));
  }
  BringToFront();
}

void ModelWindow::BringToFront() {
  // Also out of the taskbar, where the user may have minimised it.
  showNormal();
  raise();
  activateWindow();
}

void ModelWindow::HideFromModel() { hide(); }

void ModelWindow::closeEvent(QCloseEvent* event) {
  // The window goes away only when its model hides it.
  event->ignore();
  model_.UserClose();
}

void ModelWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Told once the change is done: hiding the window from within it would be undone by
  // the rest of the change (a minimise from code shows the window after its state).
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    QMetaObject::invokeMethod(
        this, [this] { if (isMinimized()) emit Minimised(); }, Qt::QueuedConnection);
  }
}

}  // namespace gui
