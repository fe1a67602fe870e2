// The GUI's save dialog where the session has a file chooser portal (a stand-in on a
// private bus): the portal's answer comes on the program's loop, which Qt turns while
// the dialog waits in its modal loop. Needs dbus-daemon.

#include "gui/DialogMessages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <optional>
#include <string>

#include "PrivateSystemBus.h"
#include "StandInPortal.h"
#include "gui/LoopPump.h"

namespace {

using namespace std::chrono_literals;
using platform::linux_backend::SdEventLoop;

TEST(DialogMessagesTest, TheSaveDialogIsThePortalsWhereTheSessionHasOne) {
  if (!PrivateSystemBus::DaemonInstalled()) GTEST_SKIP() << "no dbus-daemon here";
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ready()) << bus.Said();
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  SdEventLoop loop;
  gui::LoopPump pump(loop);
  stand_in_portal::StandInPortal portal(bus.Address(), loop, 0, "file:///tmp/records%201.txt");
  gui::DialogMessages messages;
  messages.UsePortalOn(&loop);
  std::optional<std::string> chosen;
  QTimer::singleShot(0, [&] {
    chosen = messages.SaveFileName({"*.TXT", "", "*.TXT"});
    loop.Terminate(0);  // from Qt's side, as a click's handler runs
  });
  const base::Subscription guard = loop.StartTimer(20s, [&] { loop.Terminate(99); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(chosen, "/tmp/records 1.txt");
  EXPECT_EQ(portal.currentName, "*.TXT");
  messages.UsePortalOn(nullptr);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
