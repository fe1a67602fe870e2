#include "gui/DialogMessages.h"

#include <QApplication>
#include <QMessageBox>

namespace gui {

void DialogMessages::Information(const std::string& caption, const std::string& text) {
  QMessageBox::information(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
}

void DialogMessages::Error(const std::string& text) {
  QMessageBox::critical(nullptr, QApplication::applicationDisplayName(), QString::fromStdString(text));
}

}  // namespace gui
