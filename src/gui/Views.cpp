#include "gui/Views.h"

#include <QApplication>

#include "gui/ChooserView.h"
#include "gui/CountdownView.h"
#include "gui/MainWindowView.h"
#include "gui/Pictures.h"

namespace gui {

Views::Views(Forms& forms) {
  // Every window, and the tray before the first enumeration, shows the program's icon.
  QApplication::setWindowIcon(pictures::ProgramIcon());
  main_ = std::make_unique<MainWindowView>(*forms.MainForm);
  chooser_ = std::make_unique<ChooserView>(*forms.HID);
  countdown_ = std::make_unique<CountdownView>(*forms.Tool);
}

Views::~Views() = default;

}  // namespace gui
