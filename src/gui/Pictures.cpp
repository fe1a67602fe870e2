#include "gui/Pictures.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <initializer_list>

#include "gui/Translation.h"

// Static libraries do not register their resources by themselves. The macro declares
// the resource's loader, which lives in the global namespace.
static void LoadPictureResources() { Q_INIT_RESOURCE(pictures); }

namespace gui::pictures {
namespace {

constexpr int kTrayIconAbsent = 0;
constexpr int kTrayIconPresent = 1;

QString ResourcePath(const QString& file) {
  static const bool loaded = (LoadPictureResources(), true);
  (void)loaded;
  return QStringLiteral(":/pictures/") + file + QStringLiteral(".svg");
}

// One pixmap per logical size at 1x and 2x: QIcon then picks the exact one for the
// screen instead of scaling a neighbour.
QIcon RenderedIcon(const QString& file, std::initializer_list<int> logicalSizes) {
  QSvgRenderer renderer(ResourcePath(file));
  QIcon icon;
  for (int size : logicalSizes) {
    for (int scale : {1, 2}) {
      QPixmap pixmap(size * scale, size * scale);
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      renderer.render(&painter);
      painter.end();
      icon.addPixmap(pixmap);
    }
  }
  return icon;
}

QIcon Glyph(const QString& file) { return RenderedIcon(file, {16}); }

}  // namespace

QByteArray ImageSvg(const std::string& resourceKey) {
  QFile file(ResourcePath(QString::fromStdString(resourceKey)));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Each text element holds its words alone, with no markup or entity in them.
  static const QRegularExpression words(QStringLiteral("<text\\b[^>]*>([^<&]*)</text>"));
  QString svg = QString::fromUtf8(file.readAll());
  QString shown;
  qsizetype copiedTo = 0;
  for (auto match = words.globalMatch(svg); match.hasNext();) {
    const QRegularExpressionMatch found = match.next();
    shown += QStringView(svg).mid(copiedTo, found.capturedStart(1) - copiedTo);
    shown += Shown(found.captured(1).toStdString()).toHtmlEscaped();
    copiedTo = found.capturedEnd(1);
  }
  shown += QStringView(svg).mid(copiedTo);
  return shown.toUtf8();
}

QIcon ProgramIcon() { return RenderedIcon(QStringLiteral("program"), {16, 24, 32, 48, 64, 128}); }

QIcon TrayIcon(int imageIndex) {
  // A themed panel draws the icon by its name (a StatusNotifierItem carries the name
  // as well as the pixmaps); a theme without these names gets the program's pictures.
  switch (imageIndex) {
    case kTrayIconAbsent:
      return QIcon::fromTheme(QStringLiteral("kestrune-watchdog-absent"), RenderedIcon(QStringLiteral("tray-absent"), {16}));
    case kTrayIconPresent:
      return QIcon::fromTheme(QStringLiteral("kestrune-watchdog-present"),
                              RenderedIcon(QStringLiteral("tray-present"), {16}));
    default:
      return QIcon::fromTheme(QStringLiteral("kestrune"), ProgramIcon());
  }
}

QIcon AddHostGlyph() { return Glyph(QStringLiteral("add-host")); }
QIcon RemoveHostGlyph() { return Glyph(QStringLiteral("remove-host")); }
QIcon CancelGlyph() { return Glyph(QStringLiteral("cancel")); }

}  // namespace gui::pictures
