/*
 * Shows messages either in modal Qt boxes, where the call returns only once the user closes the
 * box, or as single writes to standard error.
 */
#include "platform/linux/UserMessages.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace platform::linux_backend {

void DialogMessages::Information(const std::string& caption, const std::string& text) {
  QMessageBox::information(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
}

void DialogMessages::Error(const std::string& text) {
  // An error comes without a caption, so the application's display name serves as the title.
  QMessageBox::critical(nullptr, QApplication::applicationDisplayName(), QString::fromStdString(text));
}

void ConsoleMessages::Information(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

void ConsoleMessages::Error(const std::string& text) { std::fprintf(stderr, "Error: %s\n", text.c_str()); }

}  // namespace platform::linux_backend
