// The two fronts against the emulator: which one runs, what it maps, and how each way
// of ending the session ends the process. Needs root and /dev/fuse; the X server cases
// need Xvfb as well.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "FakeXServers.h"
#include "WithEmulator.h"
#include "XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A display number that no X server on this machine answers.
// The shared objects the process maps whose names hold the text.
std::vector<std::string> MappedLibraries(pid_t pid, const std::string& text) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    const std::string path = line.substr(line.rfind(' ') + 1);
    if (path.find(text) != std::string::npos) found.insert(path);
  }
  return {found.begin(), found.end()};
}

class FrontsTest : public e2e::WithEmulator<> {
 protected:
  // Starts the program and waits for it to be ready with a watchdog plugged.
  void Start(std::vector<std::string> binaries, const std::string& program,
             const std::vector<std::string>& environment = {}, const std::vector<std::string>& arguments = {}) {
    program_.reset();
    home_ = std::make_unique<emulator::ProgramHome>(binaries, *emulator_);
    watchdog_ = Ctl().Plug({}).node;
    program_ = home_->Start("run", program, environment, arguments);
    ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << home_->Errors("run");
  }

  bool Fed() {
    return e2e::WaitUntil([this] {
      const auto writes = e2e::WritesTo(Ctl().Log(), watchdog_);
      return std::count_if(writes.begin(), writes.end(), e2e::IsHeartbeat) >= 3;
    });
  }

  std::string Errors() const { return home_->Errors("run"); }

  std::string watchdog_;
};

const std::vector<std::string> kBoth = {KESTRUNE_PROGRAM_BINARY, KESTRUNE_HEADLESS_BINARY};

TEST_F(FrontsTest, HeadlessFrontMapsNoQtLibrary) {
  Start(kBoth, "kestruned");
  ASSERT_TRUE(Fed()) << Errors();
  EXPECT_EQ(MappedLibraries(program_->Pid(), "libQt"), std::vector<std::string>{});
}

struct BecomeHeadlessCase {
  std::string name;
  std::vector<std::string> environment;
  std::string why;
};

// Without a display kestrune execs kestruned: same process, no Qt mapped, fed.
TEST_F(FrontsTest, KestruneWithoutAUsableDisplayBecomesTheHeadlessFront) {
  const std::string unreachable = ":" + std::to_string(e2e::UnreachableDisplayNumber());
  const std::string noServer = "front: headless (cannot open X display \"" + unreachable + "\")";
  const e2e::SilentXServer silent(170);
  ASSERT_FALSE(silent.Display().empty());
  const std::vector<BecomeHeadlessCase> cases = {
      {"NoDisplay", {}, "front: headless (DISPLAY and WAYLAND_DISPLAY are not set)"},
      {"DisplayWithoutServer", {"DISPLAY=" + unreachable}, noServer},
      {"XcbChosenWithoutServer", {"DISPLAY=" + unreachable, "QT_QPA_PLATFORM=xcb"}, noServer},
      {"ServerThatNeverAnswers",
       {"DISPLAY=" + silent.Display()},
       "front: headless (X display \"" + silent.Display() + "\" did not answer within 2 s)"},
  };
  for (const BecomeHeadlessCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start(kBoth, "kestrune", c.environment);
    EXPECT_TRUE(Fed()) << Errors();
    EXPECT_NE(Errors().find(c.why + "\n"), std::string::npos) << Errors();
    const std::string errors = Errors();
    EXPECT_EQ(errors.find("front: "), errors.rfind("front: ")) << "one front line: " << errors;
    EXPECT_EQ(MappedLibraries(program_->Pid(), "libQt"), std::vector<std::string>{});
    EXPECT_EQ(program_->Terminate(), 0);
    Ctl().Unplug(watchdog_);
  }
}

struct ToolkitFailureCase {
  std::string name;
  std::vector<std::string> binaries;
  bool qtMapped;
};

// The display is there for the probe and gone when Qt opens it a moment later (an X
// server that resets): Qt's fatal message makes the process the headless front, fed,
// where it would have aborted.
TEST_F(FrontsTest, KestruneWhoseToolkitCannotOpenTheProbedDisplayBecomesTheHeadlessFront) {
  const std::vector<ToolkitFailureCase> cases = {
      {"KestrunedBesideIt", kBoth, false},
      {"NoKestrunedBesideIt", {KESTRUNE_PROGRAM_BINARY}, true},
  };
  for (const ToolkitFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const e2e::OneConnectionXServer resetting(140);
    ASSERT_FALSE(resetting.Display().empty());
    Start(c.binaries, "kestrune", {"DISPLAY=" + resetting.Display()});
    EXPECT_TRUE(Fed()) << Errors();
    EXPECT_NE(Errors().find("Qt: qt.qpa.xcb: could not connect to display " + resetting.Display() + "\n"),
              std::string::npos)
        << Errors();
    EXPECT_NE(Errors().find("front: headless (the toolkit cannot open the display: "), std::string::npos) << Errors();
    EXPECT_EQ(Errors().find("front: GUI"), std::string::npos) << Errors();
    EXPECT_EQ(MappedLibraries(program_->Pid(), "libQt").empty(), !c.qtMapped);
    EXPECT_EQ(program_->Terminate(), 0) << Errors();
    Ctl().Unplug(watchdog_);
  }
}

TEST_F(FrontsTest, WithoutKestrunedBesideItKestruneRunsHeadlessItself) {
  Start({KESTRUNE_PROGRAM_BINARY}, "kestrune", {"DISPLAY=:" + std::to_string(e2e::UnreachableDisplayNumber())});
  EXPECT_TRUE(Fed()) << Errors();
  EXPECT_NE(Errors().find("running headless in this process"), std::string::npos) << Errors();
}

// The command line is the program's own: the toolkit's options mean nothing to it, and
// an argument it does not know is no reason to stop feeding.
TEST_F(FrontsTest, TheToolkitsArgumentsDoNothing) {
  const std::vector<std::string> toolkitArguments = {"-platform", "offscreen", "-display", ":0", "-style", "fusion"};
  for (const char* program : {"kestrune", "kestruned"}) {
    SCOPED_TRACE(program);
    Start(kBoth, program, {}, toolkitArguments);
    EXPECT_TRUE(Fed()) << Errors();
    EXPECT_NE(Errors().find("argument ignored: -platform"), std::string::npos) << Errors();
    EXPECT_EQ(MappedLibraries(program_->Pid(), "libQt"), std::vector<std::string>{}) << "still headless";
    EXPECT_EQ(program_->Terminate(), 0);
    Ctl().Unplug(watchdog_);
  }
}

TEST_F(FrontsTest, SignalsEndTheSessionWithExitCodeZero) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Start(kBoth, "kestruned");
    kill(program_->Pid(), signal);
    const auto code = program_->WaitExit(e2e::kDeadline);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << Errors();
    Ctl().Unplug(watchdog_);
  }
}

TEST_F(FrontsTest, GuiFrontFeedsTheWatchdogAndEndsWithCodeZeroWhenTheXServerGoes) {
  if (const auto why = emulator::XvfbServer::UnavailableReason()) GTEST_SKIP() << *why;
  emulator::XvfbServer display;
  Start(kBoth, "kestrune", {"DISPLAY=" + display.Display()});
  ASSERT_TRUE(Fed()) << Errors();
  EXPECT_NE(Errors().find("front: GUI on xcb\n"), std::string::npos) << Errors();

  display.Stop();
  const auto code = program_->WaitExit(e2e::kDeadline);
  ASSERT_TRUE(code.has_value()) << "still running without its display";
  EXPECT_EQ(*code, 0) << Errors();
  EXPECT_NE(Errors().find("display gone: end of session\n"), std::string::npos) << Errors();
}

// Qt would take -platform offscreen from the command line; the program gives it none.
TEST_F(FrontsTest, GuiFrontIgnoresTheToolkitsArgumentsAndEndsWithCodeZeroOnSigterm) {
  if (const auto why = emulator::XvfbServer::UnavailableReason()) GTEST_SKIP() << *why;
  emulator::XvfbServer display;
  Start(kBoth, "kestrune", {"DISPLAY=" + display.Display()}, {"-platform", "offscreen"});
  ASSERT_TRUE(Fed()) << Errors();
  EXPECT_NE(Errors().find("front: GUI on xcb\n"), std::string::npos) << Errors();
  EXPECT_EQ(program_->Terminate(), 0) << Errors();
}

}  // namespace
