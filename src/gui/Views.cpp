#include "gui/Views.h"

#include <QApplication>

#include "gui/ChooserView.h"
#include "gui/CountdownView.h"
#include "gui/MainWindowView.h"
#include "gui/Pictures.h"

namespace gui {
namespace {

// Qt adds " — " and the application's display name to every title it gives the
// window system, so the chooser would read "HID — Kestrune". Each window's title is
// its caption alone: with an empty display name Qt adds nothing, and where a title is
// empty it falls back to the application's name, "Kestrune". A display name set
// before the views, or while they live, is undone.
void ClearDisplayName() {
  if (!QGuiApplication::applicationDisplayName().isEmpty()) QGuiApplication::setApplicationDisplayName(QString());
}

}  // namespace

Views::Views(Forms& forms) {
  ClearDisplayName();
  // Every window, and the tray before the first enumeration, shows the program's icon.
  QApplication::setWindowIcon(pictures::ProgramIcon());
  main_ = std::make_unique<MainWindowView>(*forms.MainForm);
  QObject::connect(qGuiApp, &QGuiApplication::applicationDisplayNameChanged, &main_->Window(), ClearDisplayName);
  chooser_ = std::make_unique<ChooserView>(*forms.HID);
  countdown_ = std::make_unique<CountdownView>(*forms.Tool);
}

Views::~Views() = default;

}  // namespace gui
