// The window in the language of the user's locale, on a real X server: the bars'
// captions and a window's title as the server holds it. A locale is the process's for
// its whole life (Qt reads it once), so this program runs once per locale, named by
// --locale=NAME: a locale the test makes with localedef (en_US.UTF-8, ru_RU.UTF-8), or C.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "FakeProgram.h"
#include "MadeLocale.h"
#include "XvfbServer.h"
#include "gui/GuiFront.h"
#include "gui/MainWindowView.h"
#include "gui/CountdownView.h"
#include "gui/TaskPaneBarWidget.h"
#include "gui/Translation.h"
#include "gui/Views.h"

namespace {

constexpr int kServerTimeoutMs = 5000;

std::string localeName;
std::string skipReason;
std::unique_ptr<emulator::XvfbServer> xvfb;

// What the window shows under each locale.
struct Expected {
  std::string settingsBar;
  std::string helpBar;
  std::string helpBarFirstItem;
  std::string countdownTitle;
};

const std::map<std::string, Expected> kExpected = {
    {"en_US.UTF-8", {"Program version 3.5.3.0", "Setup help", "First start", "Display adapters dropped out"}},
    {"ru_RU.UTF-8",
     {"Версия программы 3.5.3.0", "Информация по настройке", "Первый запуск", "Замечено  отключение видеоадаптеров"}},
    {"C",
     {"Версия программы 3.5.3.0", "Информация по настройке", "Первый запуск", "Замечено  отключение видеоадаптеров"}},
};

// A window's _NET_WM_NAME as the server holds it, for a window manager or a task bar.
std::optional<std::string> ServerTitle(QWidget& window) {
  xcb_connection_t* connection = xcb_connect(xvfb->Display().c_str(), nullptr);
  std::optional<std::string> title;
  const char name[] = "_NET_WM_NAME";
  auto* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  if (atom != nullptr) {
    auto* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, static_cast<xcb_window_t>(window.winId()), atom->atom,
                         XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr);
    if (reply != nullptr && reply->type != XCB_NONE) {
      title = std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                          static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    std::free(atom);
  }
  xcb_disconnect(connection);
  return title;
}

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    const auto expected = kExpected.find(localeName);
    ASSERT_NE(expected, kExpected.end()) << "no expectations for the locale \"" << localeName << "\"";
    expected_ = expected->second;
    program_ = std::make_unique<fakes::FakeProgram>();
    views_ = std::make_unique<gui::Views>(program_->forms);
  }

  std::string BarCaption(const char* name) {
    const auto* bar = views_->MainWindow().Window().findChild<gui::TaskPaneBarWidget*>(QString::fromLatin1(name));
    return bar != nullptr ? bar->Caption().toStdString() : std::string("(no bar ") + name + ")";
  }

  Expected expected_;
  std::unique_ptr<fakes::FakeProgram> program_;
  std::unique_ptr<gui::Views> views_;
};

TEST_F(LanguageTest, TheBarsSpeakTheUsersLanguage) {
  QWidget& window = views_->MainWindow().Window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(BarCaption("JvXPBar2"), expected_.settingsBar);
  EXPECT_EQ(BarCaption("dxWinXPBar3"), expected_.helpBar);
  const auto* help = window.findChild<gui::TaskPaneBarWidget*>(QStringLiteral("dxWinXPBar3"));
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->Item(0)->text().toStdString(), expected_.helpBarFirstItem);
}

TEST_F(LanguageTest, TheCountdownWindowIsTitledInTheUsersLanguage) {
  program_->tool.Tool.Show();
  QWidget& countdown = views_->Countdown().Window();
  EXPECT_TRUE(QTest::qWaitFor([&] { return ServerTitle(countdown) == expected_.countdownTitle; }, kServerTimeoutMs))
      << "titled \"" << ServerTitle(countdown).value_or("(none)") << "\"";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs neither the locale nor a server.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--locale=", 9) == 0) localeName = argv[i] + 9;
  }

  // The locale alone speaks for the user: no language list or other category of the
  // test's caller's.
  for (const char* variable : {"LANGUAGE", "LC_MESSAGES", "LANG"}) unsetenv(variable);
  std::unique_ptr<MadeLocale> locale;
  if (localeName == "C") {
    setenv("LC_ALL", "C", 1);
  } else {
    const auto dot = localeName.find('.');
    locale = std::make_unique<MadeLocale>(localeName.substr(0, dot), dot == std::string::npos ? "UTF-8" : localeName.substr(dot + 1));
    if (!locale->made()) skipReason = locale->why();
    locale->MakeItTheUsers();
  }
  if (const auto why = emulator::XvfbServer::UnavailableReason()) skipReason = *why;
  if (!skipReason.empty()) return RUN_ALL_TESTS();
  xvfb = std::make_unique<emulator::XvfbServer>();
  setenv("DISPLAY", xvfb->Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int result = 0;
  {
    QApplication application(argc, argv);
    gui::ConfigureApplication();
    gui::UseUsersLanguage();
    result = RUN_ALL_TESTS();
  }
  xvfb.reset();
  return result;
}
