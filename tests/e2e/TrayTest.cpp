// The GUI front on a desktop as a user has it: an X server with a window manager
// (icewm, its own tray switched off) and a tray (trayer) that the test starts when it
// wants one. What the test sees is what the server holds: the window's state as the
// window manager keeps it (WM_STATE), the icon among the tray's windows, the window's
// pixels, the clipboard as another client pastes it, and clicks and keys through the
// server. Needs root, /dev/fuse, Xvfb, icewm, trayer, xdotool, xclip, netpbm and the X
// utilities (xprop, xwininfo, xwd, xev).

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Contacts.h"
#include "HeartbeatPeriods.h"
#include "WithEmulator.h"
#include "XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kTrayMissing[] = "tray: none on this desktop, the window stays shown";
constexpr char kTrayAppeared[] = "tray: available, the window hides there from now on";
constexpr char kTrayAwaited[] = "tray: none yet; the window stays hidden for up to 10 s while one may come";

// The tray's menu, in its order.
constexpr int kShowHideItem = 0;
constexpr int kCloseItem = 1;
constexpr int kTrayMenuItems = 2;

const std::vector<std::string> kDesktopTools = {"/usr/bin/icewm", "/usr/bin/trayer",   "/usr/bin/xdotool",
                                                "/usr/bin/xprop", "/usr/bin/xwininfo", "/usr/bin/xclip",
                                                "/usr/bin/xwd",   "/usr/bin/xwdtopnm", "/usr/bin/xev"};

std::optional<std::string> DesktopUnavailableReason() {
  if (const auto why = emulator::XvfbServer::UnavailableReason()) return why;
  for (const std::string& tool : kDesktopTools) {
    if (!fs::exists(tool)) return tool + " is not installed (scripts/install-deps.sh installs it)";
  }
  return std::nullopt;
}

// How the window manager holds the main window: mapped, minimised (still on the task
// bar), or withdrawn (out of sight and off the task bar: only the tray brings it back).
enum class WindowState { kNormal, kIconic, kWithdrawn };

const char* Name(WindowState state) {
  switch (state) {
    case WindowState::kNormal:
      return "Normal";
    case WindowState::kIconic:
      return "Iconic";
    case WindowState::kWithdrawn:
      return "Withdrawn";
  }
  return "?";
}

// A window's pixels as the server holds them, read from the portable pixmap that
// xwdtopnm writes (P6, one byte a channel).
struct Screenshot {
  int width = 0;
  int height = 0;
  std::string rgb;

  static std::optional<Screenshot> Parse(const std::string& pnm) {
    std::istringstream in(pnm);
    std::string magic;
    int maxValue = 0;
    Screenshot shot;
    if (!(in >> magic >> shot.width >> shot.height >> maxValue) || magic != "P6" || maxValue != 255)
      return std::nullopt;
    in.get();  // the one white-space byte before the pixels
    const auto start = static_cast<std::size_t>(in.tellg());
    const auto size = static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height) * 3;
    if (pnm.size() < start + size) return std::nullopt;
    shot.rgb = pnm.substr(start, size);
    return shot;
  }

  std::uint32_t At(int x, int y) const {
    const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[i])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[i + 1])) << 8 |
           static_cast<unsigned char>(rgb[i + 2]);
  }
};

// A connected area of one exact colour, by its bounding box.
struct Patch {
  int left, top, right, bottom;
  int CentreX() const { return (left + right) / 2; }
  int CentreY() const { return (top + bottom) / 2; }
};

// The areas of that colour with at least minPixels pixels: the solid shapes of a
// picture, without the odd pixels of a gradient or an edge that happen to match.
std::vector<Patch> PatchesOf(const Screenshot& shot, std::uint32_t colour, std::size_t minPixels = 50) {
  std::vector<Patch> patches;
  std::vector<bool> seen(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
  const auto index = [&](int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(shot.width) + static_cast<std::size_t>(x);
  };
  for (int y0 = 0; y0 < shot.height; ++y0) {
    for (int x0 = 0; x0 < shot.width; ++x0) {
      if (seen[index(x0, y0)] || shot.At(x0, y0) != colour) continue;
      Patch patch{x0, y0, x0, y0};
      std::size_t pixels = 0;
      std::vector<std::pair<int, int>> pending = {{x0, y0}};
      seen[index(x0, y0)] = true;
      while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        ++pixels;
        patch = {std::min(patch.left, x), std::min(patch.top, y), std::max(patch.right, x), std::max(patch.bottom, y)};
        for (const auto& [nx, ny] :
             {std::pair{x - 1, y}, std::pair{x + 1, y}, std::pair{x, y - 1}, std::pair{x, y + 1}}) {
          if (nx < 0 || ny < 0 || nx >= shot.width || ny >= shot.height || seen[index(nx, ny)]) continue;
          if (shot.At(nx, ny) != colour) continue;
          seen[index(nx, ny)] = true;
          pending.push_back({nx, ny});
        }
      }
      if (pixels >= minPixels) patches.push_back(patch);
    }
  }
  return patches;
}

// An X server with a window manager, and a tray on demand; the X tools run as its
// clients.
class Desktop {
  static constexpr char kListenerProbe[] = "_KESTRUNE_TEST_PROBE";

 public:
  Desktop() : folder_("kestrune-desktop-") {
    // icewm's task bar has a tray of its own: without it, whether there is a tray is
    // the test's choice.
    fs::create_directories(folder_.Path() / "icewm");
    std::ofstream(folder_.Path() / "icewm" / "preferences") << "TaskBarEnableSystemTray=0\n";
    windowManager_ = Start({"/usr/bin/icewm"}, "icewm", {"ICEWM_PRIVCFG=" + (folder_.Path() / "icewm").string()});
    managed_ = e2e::WaitUntil([this] {
      return Run({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).has_value();
    });
  }

  const std::string& Display() const { return server_.Display(); }
  bool Managed() const { return managed_; }
  std::string WindowManagerErrors() const { return emulator::ReadTextFile(ErrorsOf("icewm")); }

  // Returns once the tray has taken the tray selection and said so to the display's
  // clients (the MANAGER message on the root window): from then on a program that asks
  // finds it. False when it did not within the deadline.
  bool StartTray() {
    const std::string heard = (folder_.Path() / "root.events").string();
    emulator::ChildProcess listener({"/usr/bin/xev", "-root", "-event", "structure", "-event", "property"},
                                    Environment(), heard, ErrorsOf("xev"));
    // The listener hears the root window once it hears a property of ours change there.
    const bool listening = e2e::WaitUntil([&] {
      Run({"/usr/bin/xprop", "-root", "-format", kListenerProbe, "8s", "-set", kListenerProbe, "1"});
      return emulator::ReadTextFile(heard).find(std::string("(") + kListenerProbe + ")") != std::string::npos;
    });
    if (!listening) return false;
    tray_ = Start({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                   "--heighttype", "pixel", "--height", "24"},
                  "trayer");
    return e2e::WaitUntil([&] { return emulator::ReadTextFile(heard).find("(MANAGER)") != std::string::npos; });
  }

  // What the tool wrote to its standard output when it succeeded.
  std::optional<std::string> Run(const std::vector<std::string>& argv) const {
    const std::string out = (folder_.Path() / "tool.out").string();
    emulator::ChildProcess tool(argv, Environment(), out, ErrorsOf("tool"));
    const auto code = tool.WaitExit(10s);
    if (code != 0) return std::nullopt;
    return emulator::ReadTextFile(out);
  }

  // The program's icon among the tray's windows.
  std::optional<std::string> TrayIcon() const {
    const auto panels = Run({"/usr/bin/xdotool", "search", "--classname", "^panel$"});
    if (!panels) return std::nullopt;
    std::istringstream ids(*panels);
    for (std::string panel; ids >> panel;) {
      const auto tree = Run({"/usr/bin/xwininfo", "-tree", "-id", panel});
      std::smatch icon;
      static const std::regex kIconLine(R"((0x[0-9a-f]+) "[^"]*": \("kestrune")");
      if (tree && std::regex_search(*tree, icon, kIconLine)) return icon[1].str();
    }
    return std::nullopt;
  }

  // The main window's state; the program's other top-level windows are never shown in
  // these tests, and the icon, embedded in the tray, has no state of its own.
  WindowState MainWindow() const {
    const auto windows = Run({"/usr/bin/xdotool", "search", "--name", "^Kestrune$"});
    if (!windows) return WindowState::kWithdrawn;
    std::istringstream ids(*windows);
    for (std::string id; ids >> id;) {
      const auto state = Run({"/usr/bin/xprop", "-id", id, "WM_STATE"}).value_or("");
      if (state.find("window state: Normal") != std::string::npos) return WindowState::kNormal;
      if (state.find("window state: Iconic") != std::string::npos) return WindowState::kIconic;
    }
    return WindowState::kWithdrawn;
  }

  // What the server holds of the program's windows, and whether the window manager
  // still runs, for a failure's message.
  std::string Describe() const {
    std::string text = windowManager_->Running() ? "icewm runs\n" : "icewm has ended: " + WindowManagerErrors() + "\n";
    const auto windows = Run({"/usr/bin/xdotool", "search", "--classname", "^kestrune$"});
    std::istringstream ids(windows.value_or(""));
    for (std::string id; ids >> id;) {
      text += Run({"/usr/bin/xwininfo", "-id", id}).value_or(id + ": gone\n");
      text += Run({"/usr/bin/xprop", "-id", id, "WM_NAME", "WM_STATE", "_NET_WM_STATE"}).value_or("");
    }
    return text;
  }

  // The mapped main window, for the window manager's requests.
  std::optional<std::string> ShownMainWindow() const {
    const auto windows = Run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Kestrune$"});
    std::istringstream ids(windows.value_or(""));
    std::string id;
    if (ids >> id) return id;
    return std::nullopt;
  }

  bool Becomes(WindowState state) const {
    return e2e::WaitUntil([&] { return MainWindow() == state; });
  }

  bool DoubleClick(const std::string& window) const {
    return Run({"/usr/bin/xdotool", "mousemove", "--window", window, "10", "10", "click", "--repeat", "2", "--delay",
                "80", "1"})
        .has_value();
  }

  // A right click at that point of the window, then a click on the item of the pop-up
  // menu that opens (its items are of one height, one under the other). False when no
  // menu opened or it did not close after the click.
  bool ChooseFromMenu(const std::string& window, int x, int y, int item, int items) const {
    if (!Run({"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
              "3"})) {
      return false;
    }
    std::optional<std::string> menu;
    if (!e2e::WaitUntil([&] { return (menu = OpenMenu()).has_value(); })) return false;
    const auto geometry = Run({"/usr/bin/xwininfo", "-id", *menu}).value_or("");
    std::smatch width, height;
    static const std::regex kWidth(R"(Width: (\d+))"), kHeight(R"(Height: (\d+))");
    if (!std::regex_search(geometry, width, kWidth) || !std::regex_search(geometry, height, kHeight)) return false;
    const int itemX = std::stoi(width[1].str()) / 2;
    const int itemY = std::stoi(height[1].str()) * (2 * item + 1) / (2 * items);
    if (!Run({"/usr/bin/xdotool", "mousemove", "--window", *menu, std::to_string(itemX), std::to_string(itemY), "click",
              "1"})) {
      return false;
    }
    return e2e::WaitUntil([this] { return !OpenMenu(); });
  }

  // The program's pop-up menu on screen: its windows that the window manager leaves
  // alone (override-redirect), made for another window (transient) and no tooltip.
  std::optional<std::string> OpenMenu() const {
    const auto windows = Run({"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", "^kestrune$"});
    std::istringstream ids(windows.value_or(""));
    for (std::string id; ids >> id;) {
      const auto attributes = Run({"/usr/bin/xwininfo", "-id", id}).value_or("");
      if (attributes.find("Override Redirect State: yes") == std::string::npos) continue;
      const auto properties =
          Run({"/usr/bin/xprop", "-id", id, "WM_TRANSIENT_FOR", "_NET_WM_WINDOW_TYPE"}).value_or("");
      if (properties.find("WM_TRANSIENT_FOR(WINDOW)") != std::string::npos &&
          properties.find("_NET_WM_WINDOW_TYPE_TOOLTIP") == std::string::npos) {
        return id;
      }
    }
    return std::nullopt;
  }

  // The program's question box, once it has the keyboard's focus.
  std::optional<std::string> FocusedQuestion() const {
    const auto windows = Run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Kestrune$"});
    const auto focused = Run({"/usr/bin/xdotool", "getwindowfocus"}).value_or("");
    std::istringstream ids(windows.value_or(""));
    for (std::string id; ids >> id;) {
      const auto type = Run({"/usr/bin/xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).value_or("");
      if (type.find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos && focused == id + "\n") return id;
    }
    return std::nullopt;
  }

  bool PressKey(const std::string& key) const { return Run({"/usr/bin/xdotool", "key", key}).has_value(); }

  std::optional<Screenshot> Shoot(const std::string& window) const {
    const std::string dump = (folder_.Path() / "window.xwd").string();
    if (!Run({"/usr/bin/xwd", "-silent", "-id", window, "-out", dump})) return std::nullopt;
    const auto pnm = Run({"/usr/bin/xwdtopnm", dump});
    return pnm ? Screenshot::Parse(*pnm) : std::nullopt;
  }

  // The clipboard's text as another client pastes it.
  std::optional<std::string> Clipboard() const { return Run({"/usr/bin/xclip", "-o", "-selection", "clipboard"}); }

 private:
  std::vector<std::string> Environment() const {
    return {"PATH=/usr/bin:/bin", "DISPLAY=" + Display(), "HOME=" + folder_.Path().string()};
  }
  std::string ErrorsOf(const std::string& name) const { return (folder_.Path() / (name + ".err")).string(); }
  std::unique_ptr<emulator::ChildProcess> Start(const std::vector<std::string>& argv, const std::string& name,
                                                const std::vector<std::string>& more = {}) const {
    std::vector<std::string> environment = Environment();
    environment.insert(environment.end(), more.begin(), more.end());
    return std::make_unique<emulator::ChildProcess>(argv, environment, "/dev/null", ErrorsOf(name));
  }

  emulator::TemporaryDirectory folder_;
  emulator::XvfbServer server_;
  // Ended before the server, in this order: the tray, then the window manager.
  std::unique_ptr<emulator::ChildProcess> windowManager_;
  std::unique_ptr<emulator::ChildProcess> tray_;
  bool managed_ = false;
};

class TrayTest : public e2e::WithEmulator<> {
 protected:
  void SetUp() override {
    WithEmulator::SetUp();
    if (IsSkipped()) return;
    if (const auto why = DesktopUnavailableReason()) GTEST_SKIP() << *why;
    desktop_ = std::make_unique<Desktop>();
    ASSERT_TRUE(desktop_->Managed()) << "icewm did not take the display:\n" << desktop_->WindowManagerErrors();
    watchdog_ = Ctl().Plug({}).node;
  }
  void TearDown() override {
    WithEmulator::TearDown();
    desktop_.reset();
  }

  void StartProgram() {
    program_ = home_->Start("run", "kestrune", {"DISPLAY=" + desktop_->Display()});
    ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << Errors();
  }
  std::string Errors() const { return home_->Errors("run"); }
  bool Logged(const std::string& line) const { return home_->WaitForLine("run", line, e2e::kDeadline); }

  std::optional<std::string> WaitForTrayIcon() const {
    std::optional<std::string> icon;
    e2e::WaitUntil([&] { return (icon = desktop_->TrayIcon()).has_value(); });
    return icon;
  }

  Desktop& desktop() { return *desktop_; }

  // The tray's menu as the user reaches it: a right click on the icon, then the item.
  bool ChooseFromTrayMenu(const std::string& icon, int item) {
    return desktop().ChooseFromMenu(icon, 10, 10, item, kTrayMenuItems);
  }

  std::unique_ptr<Desktop> desktop_;
  std::string watchdog_;
};

// Started hidden, the program is only its icon; a double click on it shows the window,
// whose title bar offers a minimise and no close; a second double click hides it.
TEST_F(TrayTest, StartedHiddenItIsOnlyTheTraysIconThatADoubleClickShowsAndHides) {
  ASSERT_TRUE(desktop().StartTray()) << "the tray did not come up";
  Tick({"KS_hide"});
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const auto icon = WaitForTrayIcon();
  ASSERT_TRUE(icon) << "no icon in the tray\n" << Errors();
  EXPECT_EQ(Name(desktop().MainWindow()), std::string("Withdrawn")) << desktop().Describe();

  ASSERT_TRUE(desktop().DoubleClick(*icon));
  ASSERT_TRUE(desktop().Becomes(WindowState::kNormal)) << desktop().Describe() << Errors();
  const auto window = desktop().ShownMainWindow();
  ASSERT_TRUE(window);
  const std::string actions = desktop().Run({"/usr/bin/xprop", "-id", *window, "_NET_WM_ALLOWED_ACTIONS"}).value_or("");
  EXPECT_NE(actions.find("_NET_WM_ACTION_MINIMIZE"), std::string::npos) << actions;
  EXPECT_EQ(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;

  ASSERT_TRUE(desktop().DoubleClick(*icon));
  EXPECT_TRUE(desktop().Becomes(WindowState::kWithdrawn)) << desktop().Describe() << Errors();
}

// Started hidden at logon before the panel: the program waits for the tray, feeding the
// watchdog all the while, and the window is never shown; the icon goes into the tray
// that comes some 5 s later (ten heartbeats after the program found none), and stays
// the only way to the window once the wait would have run out.
TEST_F(TrayTest, AHiddenStartWaitsForATrayThatComesLater) {
  Tick({"KS_hide"});
  const std::uint64_t from = NextSeq();
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(Logged(kTrayAwaited)) << Errors();
  const auto heartbeatsAfter = [&](std::size_t count) {
    return e2e::PeriodsOf(e2e::WaitForHeartbeats(Ctl(), *program_, watchdog_, from, count));
  };
  const std::size_t beforeTheTray = e2e::PeriodsOf(e2e::WritesTo(Ctl().Log(from), watchdog_)).heartbeats + 10;
  ASSERT_GE(heartbeatsAfter(beforeTheTray).heartbeats, beforeTheTray) << "the wait held the heartbeat\n" << Errors();
  EXPECT_EQ(Name(desktop().MainWindow()), std::string("Withdrawn")) << desktop().Describe();

  ASSERT_TRUE(desktop().StartTray()) << "the tray did not come up";
  ASSERT_TRUE(Logged(kTrayAppeared)) << Errors();
  const auto icon = WaitForTrayIcon();
  ASSERT_TRUE(icon) << "no icon in the tray\n" << Errors();
  // Past the 10 s the wait had: 24 heartbeats are 12 s.
  constexpr std::size_t kHeartbeatsPastTheWait = 24;
  const auto periods = heartbeatsAfter(std::max(kHeartbeatsPastTheWait, beforeTheTray + 1));
  EXPECT_LE(periods.longest, e2e::kLongestFairPeriod) << Errors();
  EXPECT_EQ(Name(desktop().MainWindow()), std::string("Withdrawn")) << desktop().Describe();
  EXPECT_EQ(Errors().find(kTrayMissing), std::string::npos) << Errors();

  ASSERT_TRUE(desktop().DoubleClick(*icon));
  EXPECT_TRUE(desktop().Becomes(WindowState::kNormal)) << desktop().Describe() << Errors();
}

struct NoTrayCase {
  const char* name;
  std::vector<std::string> ticked;
};

class NoTrayTest : public TrayTest, public ::testing::WithParamInterface<NoTrayCase> {};

// With no tray on the desktop, nothing could bring back a hidden window: it is shown,
// even when the options say to start hidden (once the 10 s that such a start waits for
// a tray are over), and minimising leaves it on the task bar.
TEST_P(NoTrayTest, TheWindowStaysShownAndMinimisesToTheTaskBar) {
  Tick(GetParam().ticked);
  const std::uint64_t from = NextSeq();
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(Logged(kTrayMissing)) << Errors();
  ASSERT_TRUE(desktop().Becomes(WindowState::kNormal)) << desktop().Describe() << Errors();

  const auto window = desktop().ShownMainWindow();
  ASSERT_TRUE(window);
  ASSERT_TRUE(desktop().Run({"/usr/bin/xdotool", "windowminimize", *window}));
  EXPECT_TRUE(desktop().Becomes(WindowState::kIconic)) << desktop().Describe();

  // The program asks for a tray every 2 s: after a few of its questions, all still
  // answered no, the missing tray has been logged once.
  constexpr std::size_t kHeartbeatsOverThreeQuestions = 14;
  const auto writes = e2e::WaitForHeartbeats(Ctl(), *program_, watchdog_, from, kHeartbeatsOverThreeQuestions);
  ASSERT_GE(e2e::PeriodsOf(writes).heartbeats, kHeartbeatsOverThreeQuestions) << Errors();
  const std::string errors = Errors();
  std::size_t times = 0;
  for (auto at = errors.find(kTrayMissing); at != std::string::npos; at = errors.find(kTrayMissing, at + 1)) ++times;
  EXPECT_EQ(times, 1u) << errors;
}

INSTANTIATE_TEST_SUITE_P(Cases, NoTrayTest,
                         ::testing::Values(NoTrayCase{"ShownByTheOptions", {}},
                                           NoTrayCase{"HiddenByTheOptions", {"KS_hide"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A tray that starts after the program (a panel late at login) gets the icon, and from
// then on minimising hides the window there, from where a double click brings it back.
TEST_F(TrayTest, ATrayThatComesAfterTheProgramIsUsed) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(Logged(kTrayMissing)) << Errors();
  ASSERT_TRUE(desktop().Becomes(WindowState::kNormal)) << desktop().Describe() << Errors();

  ASSERT_TRUE(desktop().StartTray()) << "the tray did not come up";
  // Once the program has seen the tray it puts its icon there afresh.
  ASSERT_TRUE(Logged(kTrayAppeared)) << Errors();
  const auto icon = WaitForTrayIcon();
  ASSERT_TRUE(icon) << "no icon in the tray\n" << Errors();
  EXPECT_EQ(Name(desktop().MainWindow()), std::string("Normal")) << desktop().Describe();

  const auto window = desktop().ShownMainWindow();
  ASSERT_TRUE(window);
  ASSERT_TRUE(desktop().Run({"/usr/bin/xdotool", "windowminimize", *window}));
  ASSERT_TRUE(desktop().Becomes(WindowState::kWithdrawn)) << desktop().Describe() << Errors();

  ASSERT_TRUE(desktop().DoubleClick(*icon));
  EXPECT_TRUE(desktop().Becomes(WindowState::kNormal)) << desktop().Describe() << Errors();
}

// The tray's menu as the user reaches it: "Показать/Скрыть" shows the hidden window
// and hides it again; "Закрыть программу" asks first, and once the user says yes the
// program turns the watchdog off and ends.
TEST_F(TrayTest, TheTraysMenuShowsHidesAndEndsTheProgram) {
  ASSERT_TRUE(desktop().StartTray()) << "the tray did not come up";
  Tick({"KS_hide"});
  const std::uint64_t from = NextSeq();
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const auto icon = WaitForTrayIcon();
  ASSERT_TRUE(icon) << "no icon in the tray\n" << Errors();
  ASSERT_EQ(Name(desktop().MainWindow()), std::string("Withdrawn")) << desktop().Describe();

  ASSERT_TRUE(ChooseFromTrayMenu(*icon, kShowHideItem));
  ASSERT_TRUE(desktop().Becomes(WindowState::kNormal)) << desktop().Describe() << Errors();
  ASSERT_TRUE(ChooseFromTrayMenu(*icon, kShowHideItem));
  ASSERT_TRUE(desktop().Becomes(WindowState::kWithdrawn)) << desktop().Describe() << Errors();

  ASSERT_TRUE(ChooseFromTrayMenu(*icon, kCloseItem));
  std::optional<std::string> question;
  ASSERT_TRUE(e2e::WaitUntil([&] { return (question = desktop().FocusedQuestion()).has_value(); }))
      << "no question before closing\n"
      << Errors();
  ASSERT_TRUE(program_->Running()) << "ended before the answer\n" << Errors();
  // Its default button is the yes.
  ASSERT_TRUE(desktop().PressKey("Return"));
  EXPECT_EQ(program_->WaitExit(e2e::kDeadline).value_or(-1), 0) << Errors();
  const auto writes = e2e::WritesTo(Ctl().Log(from), watchdog_);
  ASSERT_FALSE(writes.empty());
  EXPECT_TRUE(e2e::HasCode(writes.back(), watchdog_codes::kDisableCommand)) << "the last word is the disable command";
}

// Where the contact pictures are: the solid colour each one has, and which of the
// patches of that colour in the row of contacts (the lowest row of pictures), from
// the left.
struct ContactCase {
  const char* name;
  std::uint32_t colour;
  std::size_t fromTheLeft;
  const char* text;
};

// Each contact picture's "Скопировать в буфер" puts the contact's text on the
// clipboard, where another client of the display pastes it.
TEST_F(TrayTest, EachContactsMenuPutsItsTextOnTheClipboard) {
  const std::vector<ContactCase> cases = {
      {"SupportEmail", 0x2f7fc6, 0, SupportEmailText},
      {"FirstMessengerNumber", 0x43a852, 0, MessengerNumber1},
      {"SecondMessengerNumber", 0x43a852, 1, MessengerNumber2},
      {"MessengerLogin", 0xe8762c, 0, MessengerLogin},
  };
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(desktop().Becomes(WindowState::kNormal)) << desktop().Describe() << Errors();
  const auto window = desktop().ShownMainWindow();
  ASSERT_TRUE(window);

  for (const ContactCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Once the window is painted, the row of contacts is the lowest of the patches.
    std::optional<Patch> picture;
    ASSERT_TRUE(e2e::WaitUntil([&] {
      const auto shot = desktop().Shoot(*window);
      if (!shot) return false;
      std::vector<Patch> patches = PatchesOf(*shot, c.colour);
      if (patches.empty()) return false;
      const int row = std::max_element(patches.begin(), patches.end(), [](const Patch& a, const Patch& b) {
                        return a.bottom < b.bottom;
                      })->bottom;
      std::erase_if(patches, [row](const Patch& patch) { return patch.bottom < row - 2; });
      std::sort(patches.begin(), patches.end(), [](const Patch& a, const Patch& b) { return a.left < b.left; });
      if (patches.size() <= c.fromTheLeft) return false;
      picture = patches[c.fromTheLeft];
      return true;
    })) << "the picture is not on screen";

    ASSERT_TRUE(desktop().ChooseFromMenu(*window, picture->CentreX(), picture->CentreY(), 0, 1));
    std::string pasted;
    EXPECT_TRUE(e2e::WaitUntil([&] { return (pasted = desktop().Clipboard().value_or("")) == c.text; }))
        << "pasted: " << pasted << "\n"
        << Errors();
  }
}

}  // namespace
