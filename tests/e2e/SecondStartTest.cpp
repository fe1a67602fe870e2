// A second GUI start while the program runs: the session's signals end it with exit
// code 0 at any moment, also while its message box waits for a user who may never
// come; and the box speaks the user's language. Needs root, /dev/fuse and Xvfb.

#include <signal.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "MadeLocale.h"
#include "WithEmulator.h"
#include "XvfbServer.h"

namespace {

using namespace std::chrono_literals;

constexpr char kRefused[] = "another instance runs in this session: this start ends";

struct SignalCase {
  const char* name;
  int signal;
};

// The first instance runs, headless, with a watchdog to feed. (The headless second
// start, which ends at once, is ProgramTest's.)
class SecondStartTest : public e2e::WithEmulator<::testing::TestWithParam<SignalCase>> {
 protected:
  void SetUp() override {
    WithEmulator::SetUp();
    if (IsSkipped()) return;
    Ctl().Plug({});
    program_ = home_->Start("first", "kestruned");
    ASSERT_TRUE(home_->WaitForLine("first", "ready", e2e::kDeadline)) << home_->Errors("first");
  }
};

TEST_P(SecondStartTest, AGuiSecondStartEndsOnTheSignalWhileItsBoxWaits) {
  if (const auto why = emulator::XvfbServer::UnavailableReason()) GTEST_SKIP() << *why;
  emulator::XvfbServer display;
  const auto second = home_->Start("second", "kestrune", {"DISPLAY=" + display.Display()});
  ASSERT_TRUE(home_->WaitForLine("second", kRefused, e2e::kDeadline)) << home_->Errors("second");
  ASSERT_TRUE(second->Running()) << "the box should wait for its user: " << home_->Errors("second");

  kill(second->Pid(), GetParam().signal);
  const auto code = second->WaitExit(1s);
  ASSERT_TRUE(code.has_value()) << "still running a second after the signal: " << home_->Errors("second");
  EXPECT_EQ(*code, 0) << home_->Errors("second");
  EXPECT_TRUE(program_->Running()) << "the first instance goes on";
}

INSTANTIATE_TEST_SUITE_P(Signals, SecondStartTest,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the box in the user's language

struct LanguageCase {
  const char* name;
  const char* localeSources;  // with the UTF-8 character map; none for the C locale
  const char* boxTitle;
};

void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.name; }

class SecondStartLanguageTest : public e2e::WithEmulator<::testing::TestWithParam<LanguageCase>> {
 protected:
  void SetUp() override {
    WithEmulator::SetUp();
    if (IsSkipped()) return;
    program_ = home_->Start("first", "kestruned");
    ASSERT_TRUE(home_->WaitForLine("first", "ready", e2e::kDeadline)) << home_->Errors("first");
  }
};

TEST_P(SecondStartLanguageTest, TheBoxIsTitledInTheUsersLanguage) {
  if (const auto why = emulator::XvfbServer::UnavailableReason()) GTEST_SKIP() << *why;
  std::vector<std::string> environment = {"LC_ALL=C"};
  std::unique_ptr<MadeLocale> locale;
  if (GetParam().localeSources != nullptr) {
    locale = std::make_unique<MadeLocale>(GetParam().localeSources, "UTF-8");
    if (!locale->made()) GTEST_SKIP() << locale->why();
    environment = {"LC_ALL=" + locale->name(), std::string("LOCPATH=") + getenv("LOCPATH")};
  }
  emulator::XvfbServer display;
  environment.push_back("DISPLAY=" + display.Display());
  const auto second = home_->Start("second", "kestrune", environment);
  ASSERT_TRUE(home_->WaitForLine("second", kRefused, e2e::kDeadline)) << home_->Errors("second");

  // The box is the second start's only window: xdotool waits for it by itself, and
  // xprop reads its title as the server holds it for window managers (in UTF-8, which
  // WM_NAME under the C locale is not).
  const std::string out = (home_->BinFolder().parent_path() / "box.out").string();
  const std::string errors = (home_->BinFolder().parent_path() / "box.err").string();
  const std::vector<std::string> tools = {"DISPLAY=" + display.Display(), "LC_ALL=C.UTF-8"};
  emulator::ChildProcess search({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--classname", "^kestrune$"},
                                tools, out, errors);
  ASSERT_EQ(search.WaitExit(e2e::kDeadline), 0) << "no window of the second start";
  std::string box = emulator::ReadTextFile(out);
  box = box.substr(0, box.find('\n'));
  emulator::ChildProcess title({"/usr/bin/xprop", "-id", box, "-notype", "_NET_WM_NAME"}, tools, out, errors);
  ASSERT_EQ(title.WaitExit(e2e::kDeadline), 0) << emulator::ReadTextFile(errors);
  EXPECT_EQ(emulator::ReadTextFile(out), std::string("_NET_WM_NAME = \"") + GetParam().boxTitle + "\"\n");

  kill(second->Pid(), SIGTERM);
  EXPECT_EQ(second->WaitExit(e2e::kDeadline), 0) << home_->Errors("second");
}

INSTANTIATE_TEST_SUITE_P(Locales, SecondStartLanguageTest,
                         ::testing::Values(LanguageCase{"English", "en_US", "Information"},
                                           LanguageCase{"Russian", "ru_RU", "Информация"},
                                           LanguageCase{"TheCLocale", nullptr, "Информация"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
