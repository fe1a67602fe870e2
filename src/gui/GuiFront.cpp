#include "gui/GuiFront.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTranslator>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Program.h"
#include "base/Dispatch.h"
#include "base/Log.h"
#include "gui/AttachedFront.h"
#include "gui/DialogMessages.h"
#include "gui/LoopPump.h"
#include "gui/QtDesktop.h"
#include "gui/ToolkitMessages.h"
#include "gui/Translation.h"
#include "gui/Views.h"

namespace gui {
namespace {

constexpr char kApplicationTitle[] = "Kestrune";

// Qt ends the process with exit(1) when its display goes away under it. To the user
// that is the end of the session, so it takes the session's way out, with code 0: the
// watchdog must not take a lost display for a hung PC. A window attached to the system
// service ends alone, as at any session's end; the service goes on.
Program* runningProgram = nullptr;
bool attachedWindowRuns = false;

void EndSessionOnDisplayLoss() {
  if (runningProgram == nullptr && !attachedWindowRuns) return;
  base::LogInfo("display gone: end of session");
  if (runningProgram != nullptr) runningProgram->EndSession();
  base::FlushLog();
  _exit(0);
}

// While a second start's message box waits, the session's signals (blocked in every
// thread since PrepareSignals, so they wait for whoever reads them) end every loop that
// runs, the box's own included, so that a logout or a `timeout` ends the process at once.
class EndLoopsOnSessionSignals {
 public:
  EndLoopsOnSessionSignals() {
    sigset_t sessionSignals;
    sigemptyset(&sessionSignals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&sessionSignals, signal);
    descriptor_ = signalfd(-1, &sessionSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (descriptor_ < 0) {
      base::LogWarning("cannot watch the session's signals during the second start's message");
      return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
      signalfd_siginfo info{};
      if (read(descriptor_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
      base::LogInfo(std::string("signal ") + sigabbrev_np(static_cast<int>(info.ssi_signo)) + ": second start ended");
      QCoreApplication::exit(0);
    });
  }
  ~EndLoopsOnSessionSignals() {
    notifier_.reset();
    if (descriptor_ >= 0) close(descriptor_);
  }
  EndLoopsOnSessionSignals(const EndLoopsOnSessionSignals&) = delete;
  EndLoopsOnSessionSignals& operator=(const EndLoopsOnSessionSignals&) = delete;

 private:
  int descriptor_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

bool AnotherInstanceRunsUntilSignalled(platform::UserMessages& messages) {
  EndLoopsOnSessionSignals watch;
  return AnotherInstanceRuns(messages);
}

}  // namespace

void ConfigureApplication() {
  QCoreApplication::setApplicationName(kApplicationTitle);
  QApplication::setQuitOnLastWindowClosed(false);
}

int RunGui(const char* programName, bool ownCore, ToolkitStartFailure becomeHeadless, const ProgramOptions& options) {
  LogToolkitMessages();
  // The toolkit reads no argument: the command line is the program's own.
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(programName), nullptr};
  // Made before the program, so that nothing feeds a watchdog yet should the display
  // have gone since the probe and the front have to become the headless one.
  BeginToolkitStart(becomeHeadless);
  QApplication application(argc, argv);
  EndToolkitStart();
  ConfigureApplication();
  // Qt's own words (the dialogs' Yes and No) in the user's language, as the system's
  // message boxes speak it.
  QTranslator toolkitWords;
  if (toolkitWords.load(QLocale(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&toolkitWords);
  }
  // The window's own texts, from the second start's message box on.
  UseUsersLanguage();
  const ShownLanguage language;

  DialogMessages messages;
  // Shown from Qt's own loop: a message box opened within a callback of the program's
  // loop would hold that loop, and the heartbeat with it, until it is answered.
  base::SetUncaughtErrorDisplay([&messages](const std::string& message) {
    QMetaObject::invokeMethod(
        qApp, [&messages, message] { messages.Error(message); }, Qt::QueuedConnection);
  });
  if (AnotherInstanceRunsUntilSignalled(messages)) return 0;
  // The service feeds the watchdog from boot: the window shows and drives its windows
  // rather than starting a core that would only stand by.
  if (!ownCore) {
    if (const std::optional<ServiceConnection> service = ConnectToService()) {
      base::LogInfo("front: GUI on " + QGuiApplication::platformName().toStdString() +
                    ", attached to the system service");
      EndLoopsOnSessionSignals sessionEnd;
      attachedWindowRuns = true;
      std::atexit(EndSessionOnDisplayLoss);
      const int exitCode = RunAttached(*service, messages, language);
      attachedWindowRuns = false;
      return exitCode;
    }
  } else {
    base::LogInfo("front: a core of its own (--own)");
  }

  QtDesktop desktop;
  Program program(messages, desktop, language, options);
  messages.UsePortalOn(&program.Loop());
  Views views(program.Windows());
  LoopPump pump(program.Loop());
  base::LogInfo("front: GUI on " + QGuiApplication::platformName().toStdString());

  // The session manager's logout: the end of the session, as the signals are.
  QObject::connect(&application, &QGuiApplication::commitDataRequest, &application, [&program](QSessionManager&) {
    base::LogInfo("session manager: logout: end of session");
    program.EndSession();
  });

  runningProgram = &program;
  std::atexit(EndSessionOnDisplayLoss);
  const int exitCode = QApplication::exec();
  runningProgram = nullptr;
  messages.UsePortalOn(nullptr);
  return exitCode;
}

}  // namespace gui
