// Program entry: one instance per logon session, then the three windows and the loop.

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "DevReader.h"
#include "Forms.h"
#include "Services.h"
#include "Updated.h"
#include "gui/Views.h"
#include "platform/SingleInstance.h"
#include "platform/linux/DeviceChangeMonitor.h"
#include "platform/linux/ExecutablePath.h"
#include "platform/linux/HidrawController.h"
#include "platform/linux/IniFile.h"
#include "platform/linux/QtEventLoop.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/ConsoleMessages.h"
#include "gui/DialogMessages.h"
#include "platform/linux/XdgAutostart.h"
#include "platform/linux/XdgConfigHome.h"
#include "tools.h"

namespace {

constexpr char kApplicationTitle[] = "Kestrune";

bool HasDisplay() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace platform::linux_backend;

  const bool withGui = HasDisplay();
  std::unique_ptr<QCoreApplication> application;
  if (withGui) {
    application = std::make_unique<QApplication>(argc, argv);
  } else {
    application = std::make_unique<QCoreApplication>(argc, argv);
  }
  gui::DialogMessages dialogMessages;
  ConsoleMessages consoleMessages;
  platform::UserMessages& messages = withGui ? static_cast<platform::UserMessages&>(dialogMessages) : consoleMessages;
  base::SetUncaughtErrorDisplay([&messages](const std::string& message) { messages.Error(message); });

  if (platform::InstanceRunning()) {
    messages.Information("Информация", "Программа уже запущена");
    return 0;
  }

  QCoreApplication::setApplicationName(kApplicationTitle);
  if (withGui) {
    QGuiApplication::setApplicationDisplayName(kApplicationTitle);
    // The program lives in the tray; closing or hiding a window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
  }

  QtEventLoop loop;
  SystemClock clock;
  DeviceChangeMonitor deviceNotices;
  HidrawController hid(loop, deviceNotices);
  ProcSelfExecutable executable;
  const std::string configHome = XdgConfigHome();
  IniFiles settings(executable, configHome);
  XdgAutostart autostart(executable, configHome.empty() ? std::string() : configHome + "/autostart");
  Services services{loop, hid, clock, messages, settings, autostart, executable};

  Forms forms;
  TMainForm mainForm(forms, services);
  THID chooser(forms, services);
  TTool countdown(forms, services);
  mainForm.MainForm.AfterClose = [&loop] { loop.Terminate(); };

  std::unique_ptr<gui::Views> views;
  if (withGui) views = std::make_unique<gui::Views>(forms);

  QCoreApplication::exec();
  return 0;
}
