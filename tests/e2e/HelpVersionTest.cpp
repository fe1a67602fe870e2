// --help and --version of both executables against the emulator: they print, end with
// code 0, and start nothing (no device opened, no lock taken, nothing logged). Needs
// root and /dev/fuse.

#include <filesystem>
#include <string>

#include "WithEmulator.h"

namespace {

namespace fs = std::filesystem;

struct InformationCase {
  std::string name;
  std::string program;
  std::string option;
  std::string firstLine;
};

class CommandLineE2eTest : public e2e::WithEmulator<::testing::TestWithParam<InformationCase>> {};

TEST_P(CommandLineE2eTest, PrintsAndEndsWithoutStartingAnything) {
  const InformationCase& c = GetParam();
  const std::string watchdog = Ctl().Plug({}).node;
  program_ = home_->Start("info", c.program, {}, {c.option});
  const auto code = program_->WaitExit(e2e::kDeadline);
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_EQ(*code, 0) << home_->Errors("info");

  const fs::path home = home_->BinFolder().parent_path();
  const std::string printed = emulator::ReadTextFile((home / "info.out").string());
  EXPECT_EQ(printed.substr(0, printed.find('\n') + 1), c.firstLine) << printed;
  EXPECT_EQ(home_->Errors("info"), "") << "nothing logged";
  EXPECT_EQ(Ctl().Files(watchdog).opened, 0u) << "the watchdog was opened";
  EXPECT_TRUE(fs::is_empty(home / "runtime")) << "a lock was taken";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineE2eTest,
    ::testing::Values(InformationCase{"HeadlessHelp", "kestruned", "--help", "Usage: kestruned [OPTION]...\n"},
                      InformationCase{"HeadlessVersion", "kestruned", "--version", "kestruned 3.5.3.0\n"},
                      InformationCase{"GuiHelp", "kestrune", "-h", "Usage: kestrune [OPTION]...\n"},
                      InformationCase{"GuiVersion", "kestrune", "-V", "kestrune 3.5.3.0\n"}),
    [](const ::testing::TestParamInfo<InformationCase>& info) { return info.param.name; });

// What the cases above rely on: a program that does start is seen opening the node.
class OpenCountE2eTest : public e2e::WithEmulator<> {};

TEST_F(OpenCountE2eTest, AProgramThatStartsIsCountedOpeningTheWatchdog) {
  const std::string watchdog = Ctl().Plug({}).node;
  program_ = home_->Start("run", "kestruned");
  ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << home_->Errors("run");
  EXPECT_GE(Ctl().Files(watchdog).opened, 1u);
  EXPECT_EQ(program_->Terminate(), 0);
  EXPECT_EQ(Ctl().Files(watchdog).open, 0u);
  EXPECT_GE(Ctl().Files(watchdog).opened, 1u) << "closed files stay counted";
}

}  // namespace
