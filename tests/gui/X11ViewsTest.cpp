// The views on a real X server, seen from outside the program: the titles the server
// holds for each window, the stacking order and the keyboard focus, and key presses
// that come through the server as a user's do. The test starts its own Xvfb and runs
// Qt's xcb platform on it; no window manager runs, so nothing here depends on one.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeProgram.h"
#include "XvfbServer.h"
#include "gui/ChooserView.h"
#include "gui/CountdownView.h"
#include "gui/DialogMessages.h"
#include "gui/MainWindowView.h"
#include "gui/GuiFront.h"
#include "gui/Views.h"

namespace {

constexpr int kServerTimeoutMs = 5000;
constexpr xcb_keysym_t kDownKeysym = 0xff54;  // XK_Down

// The X server of this test process: started before the application, stopped after.
// Its display, or why the tests skip or fail.
std::unique_ptr<emulator::XvfbServer> xvfb;
std::string serverSkipReason;
std::string serverFailure;
std::string ServerDisplay() { return xvfb ? xvfb->Display() : std::string(); }

// A client of the test's own on the same server, to read what the server holds.
class XClient {
 public:
  XClient() : connection_(xcb_connect(ServerDisplay().c_str(), nullptr)) {}
  ~XClient() { xcb_disconnect(connection_); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool Connected() const { return xcb_connection_has_error(connection_) == 0; }

  std::optional<std::string> Property(xcb_window_t window, const char* name) {
    const xcb_atom_t atom = Atom(name);
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
    if (reply == nullptr) return std::nullopt;
    std::optional<std::string> value;
    if (reply->type != XCB_NONE) {
      value = std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                          static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return value;
  }

  // The root's children, bottom first.
  // What a window manager or a task bar sends to close a window.
  void SendDeleteWindow(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom("WM_PROTOCOLS");
    event.data.data32[0] = Atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
  }

  std::vector<xcb_window_t> Stacking() {
    std::vector<xcb_window_t> order;
    auto* reply = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, Root()), nullptr);
    if (reply == nullptr) return order;
    const xcb_window_t* children = xcb_query_tree_children(reply);
    order.assign(children, children + xcb_query_tree_children_length(reply));
    std::free(reply);
    return order;
  }

  bool Above(xcb_window_t upper, xcb_window_t lower) {
    const auto order = Stacking();
    const auto up = std::find(order.begin(), order.end(), upper);
    const auto low = std::find(order.begin(), order.end(), lower);
    return up != order.end() && low != order.end() && up > low;
  }

  xcb_window_t InputFocus() {
    auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    if (reply == nullptr) return XCB_NONE;
    const xcb_window_t focus = reply->focus;
    std::free(reply);
    return focus;
  }

  // Presses and releases a key through the server's test extension, as a keyboard does.
  bool TypeKey(xcb_keysym_t keysym) {
    const xcb_keycode_t keycode = Keycode(keysym);
    if (keycode == 0) return false;
    xcb_test_fake_input(connection_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));  // a round trip
    return true;
  }

 private:
  xcb_window_t Root() { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

  xcb_atom_t Atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  }

  xcb_keycode_t Keycode(xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<std::uint8_t>(count)),
        nullptr);
    if (reply == nullptr) return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
    xcb_keycode_t found = 0;
    for (int i = 0; i < count * reply->keysyms_per_keycode && found == 0; ++i) {
      if (keysyms[i] == keysym) found = static_cast<xcb_keycode_t>(setup->min_keycode + i / reply->keysyms_per_keycode);
    }
    std::free(reply);
    return found;
  }

  xcb_connection_t* connection_;
};

xcb_window_t Id(QWidget& window) { return static_cast<xcb_window_t>(window.winId()); }

class X11ViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!serverSkipReason.empty()) GTEST_SKIP() << serverSkipReason;
    ASSERT_TRUE(serverFailure.empty()) << serverFailure;
    client = std::make_unique<XClient>();
    ASSERT_TRUE(x().Connected()) << "cannot connect to " << ServerDisplay();
    program = std::make_unique<fakes::FakeProgram>();
    views = std::make_unique<gui::Views>(program->forms);
  }
  void TearDown() override {
    views.reset();
    program.reset();
  }

  QWidget& MainWindow() { return views->MainWindow().Window(); }
  QWidget& Chooser() { return views->Chooser().Window(); }
  QWidget& Countdown() { return views->Countdown().Window(); }

  // The title as the server holds it for any window manager or task bar to read.
  std::string NetWmName(QWidget& window) { return x().Property(Id(window), "_NET_WM_NAME").value_or("(none)"); }
  bool TitleBecomes(QWidget& window, const std::string& title) {
    return QTest::qWaitFor([&] { return NetWmName(window) == title; }, kServerTimeoutMs);
  }

  XClient& x() { return *client; }

  std::unique_ptr<XClient> client;
  std::unique_ptr<fakes::FakeProgram> program;
  std::unique_ptr<gui::Views> views;
};

// Qt would add an application's display name to every title: "HID — Kestrune". Set up
// as the GUI front sets it up, each window's title is its caption alone.
TEST_F(X11ViewsTest, EachWindowsTitleIsItsCaptionExactly) {
  program->chooser.HID.Show();
  program->tool.Tool.Show();
  const std::vector<std::pair<QWidget*, std::string>> windows = {
      {&MainWindow(), "Kestrune"}, {&Chooser(), "HID"}, {&Countdown(), "Замечено  отключение видеоадаптеров"}};
  for (const auto& [window, caption] : windows) {
    EXPECT_TRUE(TitleBecomes(*window, caption)) << "shown as \"" << NetWmName(*window) << "\"";
  }
  EXPECT_EQ(x().Property(Id(Chooser()), "WM_NAME").value_or("(none)"), "HID");

  program->chooser.HID.SetCaption("HID 2");
  EXPECT_TRUE(TitleBecomes(Chooser(), "HID 2")) << "shown as \"" << NetWmName(Chooser()) << "\"";
}

// The window manager's hints, as _MOTIF_WM_HINTS holds them: flags, functions, ...
constexpr std::uint32_t kMotifFunctionsGiven = 1u << 0;
constexpr std::uint32_t kMotifFunctionMinimise = 1u << 3;
constexpr std::uint32_t kMotifFunctionClose = 1u << 5;

std::vector<std::uint32_t> Cardinals(const std::string& value) {
  std::vector<std::uint32_t> words(value.size() / sizeof(std::uint32_t));
  std::memcpy(words.data(), value.data(), words.size() * sizeof(std::uint32_t));
  return words;
}

TEST_F(X11ViewsTest, TheMainWindowsTitleBarOffersNoCloseButAMinimise) {
  ASSERT_TRUE(TitleBecomes(MainWindow(), "Kestrune"));
  const auto hints = Cardinals(x().Property(Id(MainWindow()), "_MOTIF_WM_HINTS").value_or(""));
  ASSERT_GE(hints.size(), 2u) << "no window manager hints";
  EXPECT_TRUE(hints[0] & kMotifFunctionsGiven);
  EXPECT_FALSE(hints[1] & kMotifFunctionClose);
  EXPECT_TRUE(hints[1] & kMotifFunctionMinimise);
}

TEST_F(X11ViewsTest, ACloseSentFromOutsideStillEndsTheProgram) {
  ASSERT_TRUE(TitleBecomes(MainWindow(), "Kestrune"));
  x().SendDeleteWindow(Id(MainWindow()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return program->loop.terminated; }, kServerTimeoutMs));
}

// An error the program did not expect still shows under the program's name.
TEST_F(X11ViewsTest, TheErrorBoxIsTitledWithTheProgramsName) {
  std::string title;
  // Runs inside the box's own loop, once the box is up.
  std::function<void()> readAndClose = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      QTimer::singleShot(0, readAndClose);
      return;
    }
    TitleBecomes(*box, "Kestrune");
    title = NetWmName(*box);
    box->close();
  };
  QTimer::singleShot(0, readAndClose);
  gui::DialogMessages messages;
  messages.Error("Unable to write to /x/KS.ini");
  EXPECT_EQ(title, "Kestrune");
}

// Arrow keys typed on the keyboard move the chooser's selection, and the device
// selected is the one commands go to.
TEST_F(X11ViewsTest, ArrowKeysInTheChooserChooseTheDevice) {
  auto first = program->hid.Plug("HID KESTRUNE");
  auto second = program->hid.Plug("HID KESTRUNE");
  program->loop.RunPosted();
  program->chooser.HID.Show();
  auto& devices = *Chooser().findChild<QListWidget*>(QStringLiteral("DevListBox"));
  devices.setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return x().InputFocus() == Id(Chooser()) && Chooser().isActiveWindow(); },
                              kServerTimeoutMs));

  ASSERT_TRUE(x().TypeKey(kDownKeysym)) << "no key for Down in the server's keymap";
  EXPECT_TRUE(QTest::qWaitFor([&] { return program->chooser.DevListBox.ItemIndex() == 1; }, kServerTimeoutMs));
  EXPECT_EQ(devices.currentRow(), 1);
  EXPECT_EQ(program->main.CurrentDevice, program->chooser.DevListBox.ItemData()[1]);
}

// "Список приборов" while the chooser is open behind the main window brings it back
// on top, with the keyboard.
TEST_F(X11ViewsTest, ShowingTheShownChooserRaisesItAndGivesItTheKeyboard) {
  program->chooser.HID.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&MainWindow()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Chooser()));
  MainWindow().raise();
  MainWindow().activateWindow();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return x().Above(Id(MainWindow()), Id(Chooser())) && x().InputFocus() == Id(MainWindow()); },
      kServerTimeoutMs));

  program->chooser.HID.Show();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return x().Above(Id(Chooser()), Id(MainWindow())) && x().InputFocus() == Id(Chooser()); },
      kServerTimeoutMs));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no server.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  if (const auto why = emulator::XvfbServer::UnavailableReason()) {
    serverSkipReason = *why;
  } else {
    try {
      xvfb = std::make_unique<emulator::XvfbServer>();
    } catch (const std::exception& error) {
      serverFailure = error.what();
    }
  }
  if (!xvfb) return RUN_ALL_TESTS();
  setenv("DISPLAY", ServerDisplay().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int result = 0;
  {
    QApplication application(argc, argv);
    gui::ConfigureApplication();
    result = RUN_ALL_TESTS();
  }
  xvfb.reset();
  return result;
}
