#include "gui/ToolkitMessages.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <cstring>

#include "base/Log.h"

namespace gui {
namespace {

std::atomic<ToolkitStartFailure> startFailure{nullptr};

// Qt's longer messages run over several lines (the list of platform plugins after a
// blank one); the log takes one line per event.
std::string OneLine(const QString& message) {
  QStringList parts = message.split(u'\n', Qt::SkipEmptyParts);
  for (QString& part : parts) part = part.trimmed();
  parts.removeAll(QString());
  return parts.join(u' ').toStdString();
}

// Critical and fatal messages are errors.
base::LogPriority PriorityOf(QtMsgType type) {
  switch (type) {
    case QtInfoMsg:
      return base::LogPriority::Info;
    case QtWarningMsg:
      return base::LogPriority::Warning;
    default:
      return base::LogPriority::Error;
  }
}

void ToLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtDebugMsg) return;
  const std::string text = OneLine(message);
  std::string line = "Qt: ";
  if (context.category != nullptr && std::strcmp(context.category, "default") != 0) {
    line += std::string(context.category) + ": ";
  }
  base::Log(PriorityOf(type), line + text);
  if (type != QtFatalMsg) return;
  if (const ToolkitStartFailure failure = startFailure.load()) failure(text);
  // Qt aborts the process when this returns.
  base::FlushLog();
}

}  // namespace

void LogToolkitMessages() { qInstallMessageHandler(ToLog); }

void BeginToolkitStart(ToolkitStartFailure whenItFails) { startFailure.store(whenItFails); }

void EndToolkitStart() { startFailure.store(nullptr); }

}  // namespace gui
