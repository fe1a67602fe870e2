#include "gui/TrayView.h"

#include <QSystemTrayIcon>
#include <QWidget>

#include "DevReader.h"
#include "gui/Pictures.h"

namespace gui {

TrayView::TrayView(TMainForm& form, QWidget* owner) {
  controls::TrayIcon& tray = form.JvTrayIcon1;
  auto* icon = new QSystemTrayIcon(owner);
  icon->setContextMenu(binder_.PopupMenu(*tray.Menu(), owner));
  binder_.Follow(tray, icon, [&tray, icon] {
    icon->setToolTip(QString::fromStdString(tray.Hint()));
    icon->setIcon(pictures::TrayIcon(tray.ImageIndex()));
    icon->setVisible(tray.Visible());
  });
  QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                   [&tray](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::DoubleClick) tray.UserDoubleClick();
                   });
}

TrayView::~TrayView() = default;

}  // namespace gui
