#include "gui/DialogMessages.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include "gui/Translation.h"

namespace gui {

void DialogMessages::Information(const std::string& caption, const std::string& text) {
  QMessageBox::information(nullptr, Shown(caption), Shown(text));
}

void DialogMessages::Error(const std::string& text) {
  QMessageBox::critical(nullptr, QCoreApplication::applicationName(), Shown(text));
}

bool DialogMessages::Question(const std::string& text) {
  return QMessageBox::question(nullptr, QCoreApplication::applicationName(), Shown(text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> DialogMessages::SaveFileName(const platform::SaveFileDialog& dialog) {
  // Qt reads a filter without parentheses as its patterns alone: one entry with no
  // description. The start name, wildcards and all, goes into the name field, with the
  // current folder shown.
  QString filter = QString::fromStdString(dialog.filterMask);
  if (!dialog.filterDescription.empty()) {
    filter = Shown(dialog.filterDescription) + " (" + filter + ")";
  }
  const QString chosen = QFileDialog::getSaveFileName(nullptr, QString(), QString::fromStdString(dialog.fileName),
                                                      filter, nullptr, QFileDialog::DontConfirmOverwrite);
  if (chosen.isEmpty()) return std::nullopt;
  // The path as the file system spells it, which need not be UTF-8.
  return QFile::encodeName(chosen).toStdString();
}

}  // namespace gui
