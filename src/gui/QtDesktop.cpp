#include "gui/QtDesktop.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <stdexcept>

#include "base/Log.h"

namespace gui {

void QtDesktop::OpenUrl(const std::string& url) {
  // StrictMode: an address that does not parse as it stands is not guessed at.
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (!address.isValid() || !QDesktopServices::openUrl(address)) base::LogWarning("the desktop did not open " + url);
}

void QtDesktop::SetClipboardText(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
  // On X11 the text is there only while the program owns the clipboard: when another
  // client holds it, or the display refused, the old content stays, as with a
  // clipboard that cannot be opened.
  if (QGuiApplication::platformName() == QStringLiteral("xcb") && !clipboard->ownsClipboard()) {
    throw std::runtime_error("Cannot open clipboard");
  }
}

}  // namespace gui
