#include "gui/TrayView.h"

#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "forms/DevReader.h"
#include "gui/Pictures.h"
#include "gui/Translation.h"

namespace gui {

TrayView::TrayView(TMainForm& form, QWidget* owner, HostCheck hostAvailable)
    : form_(form),
      hostAvailable_(hostAvailable ? std::move(hostAvailable) : HostCheck(&QSystemTrayIcon::isSystemTrayAvailable)),
      icon_(new QSystemTrayIcon(owner)),
      hostCheck_(new QTimer(owner)) {
  controls::TrayIcon& tray = form.JvTrayIcon1;
  icon_->setContextMenu(binder_.PopupMenu(*tray.Menu(), owner));
  QSystemTrayIcon* icon = icon_;
  binder_.Follow(tray, icon, [&tray, icon] {
    icon->setToolTip(Shown(tray.Hint()));
    icon->setIcon(pictures::TrayIcon(tray.ImageIndex()));
    icon->setVisible(tray.Visible());
  });
  QObject::connect(icon, &QSystemTrayIcon::activated, icon, [&tray](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) tray.UserDoubleClick();
  });
  // One question to the display (the tray's selection owner) every few seconds: cheap
  // enough to keep asking for the whole run, so that a tray that goes away is noticed
  // as well.
  hostCheck_->setInterval(kHostCheckIntervalMs);
  QObject::connect(hostCheck_, &QTimer::timeout, hostCheck_, [this] { CheckHost(); });
  hostCheck_->start();
  CheckHost();
}

TrayView::~TrayView() = default;

void TrayView::CheckHost() {
  controls::TrayIcon& tray = form_.JvTrayIcon1;
  const bool available = hostAvailable_();
  if (available == tray.HostAvailable()) return;
  if (available && tray.Visible()) {
    // Shown again, so that the icon is put into the tray that has just appeared.
    icon_->hide();
    icon_->show();
  }
  tray.ReportHost(available);
}

}  // namespace gui
