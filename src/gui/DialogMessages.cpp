#include "gui/DialogMessages.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include <utility>

#include "base/Log.h"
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

void DialogMessages::UsePortalOn(platform::linux_backend::SdEventLoop* loop) {
  portal_.reset();
  if (loop != nullptr) portal_ = std::make_unique<platform::linux_backend::PortalFileChooser>(*loop);
}

// Qt's own dialog looks at each path typed in it on this thread, which is the loop's: a
// folder on a mount that stops answering would hold the heartbeat there. The portal's
// dialog runs in another process, and its answer comes on the loop while this one waits
// in a modal loop, as for any dialog.
std::optional<std::string> DialogMessages::SaveFileName(const platform::SaveFileDialog& dialog) {
  if (portal_) {
    using Answer = platform::linux_backend::PortalFileChooser::Answer;
    std::optional<Answer> answer;
    QEventLoop modal;
    portal_->SaveFile(dialog, [&answer, &modal](const Answer& given) {
      answer = given;
      modal.quit();
    });
    if (!answer) modal.exec();
    // The program ends while the dialog is open.
    if (!answer) {
      portal_->Abandon();
      return std::nullopt;
    }
    if (answer->kind == Answer::Kind::kChosen) return answer->path;
    if (answer->kind == Answer::Kind::kCancelled) return std::nullopt;
    if (!std::exchange(noPortalLogged_, true)) {
      base::LogInfo("file chooser portal not reached (" + answer->why + "): the toolkit's own dialog is shown");
    }
  }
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
