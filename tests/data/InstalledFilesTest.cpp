// The files an installation puts beside the executables, checked by the tools that
// read them: the desktop entry and the metainfo by their validators, the man pages by
// man with its warnings on, the units by systemd-analyze. Each case skips where its
// tool is not installed (scripts/install-deps.sh installs them all).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct ToolCase {
  std::string name;
  std::vector<std::string> command;  // the file checked goes last
  std::string file;
  bool quietOutput;  // the tool says nothing on standard output about a good file
};

class InstalledFileTest : public ::testing::TestWithParam<ToolCase> {};

// Warnings count: most of these tools exit 0 with them.
TEST_P(InstalledFileTest, PassesItsToolWithoutAWarning) {
  const ToolCase& c = GetParam();
  if (!ProgramInstalled(c.command[0])) GTEST_SKIP() << c.command[0] << " is not installed";
  TempFolder folder;
  std::vector<std::string> command = c.command;
  command.push_back(c.file);
  const std::string output = folder / "output";
  const std::string errors = folder / "errors";
  EXPECT_EQ(RunProgram(command, output, errors), 0) << ReadText(output) << ReadText(errors);
  EXPECT_EQ(ReadText(errors), "");
  if (c.quietOutput) {
    EXPECT_EQ(ReadText(output), "");
  }
}

const std::vector<std::string> kRenderManPage = {"man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8"};

INSTANTIATE_TEST_SUITE_P(
    Files, InstalledFileTest,
    ::testing::Values(ToolCase{"DesktopEntry", {"desktop-file-validate"}, KESTRUNE_DESKTOP_ENTRY, true},
                      ToolCase{"Metainfo", {"appstreamcli", "validate", "--no-net"}, KESTRUNE_METAINFO, false},
                      ToolCase{"DaemonManPage", kRenderManPage, KESTRUNE_DAEMON_MAN_PAGE, false},
                      ToolCase{"GuiManPage", kRenderManPage, KESTRUNE_GUI_MAN_PAGE, false}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return info.param.name; });

struct UnitCase {
  std::string name;
  std::string unit;  // as configured for installation
  bool user;
  std::string extraLine;  // added to [Service]
  bool accepted;
};

class UnitVerifyTest : public ::testing::TestWithParam<UnitCase> {};

// systemd-analyze insists that ExecStart= names an executable, so a copy of the unit
// names the one just built. It reports a key it does not know or cannot parse, and
// exits 0 all the same: its words are the verdict. A user manager's checks want a
// runtime folder of their own.
TEST_P(UnitVerifyTest, SystemdAnalyzeVerifyAcceptsTheUnit) {
  const UnitCase& c = GetParam();
  if (!ProgramInstalled("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  TempFolder folder;
  const std::string runtime = folder / "runtime";
  fs::create_directory(runtime);
  chmod(runtime.c_str(), 0700);
  std::string text = ReadText(c.unit);
  const std::size_t exec = text.find("\nExecStart=");
  ASSERT_NE(exec, std::string::npos);
  text.replace(exec + 1, text.find('\n', exec + 1) - exec - 1,
               "ExecStart=" KESTRUNE_HEADLESS_BINARY + (c.extraLine.empty() ? "" : "\n" + c.extraLine));
  const std::string unit = folder / "kestruned.service";
  WriteBytes(unit, text);

  std::vector<std::string> command = {"env", "XDG_RUNTIME_DIR=" + runtime, "systemd-analyze"};
  if (c.user) command.push_back("--user");
  command.insert(command.end(), {"verify", "--man=no", unit});
  const std::string report = folder / "report";
  EXPECT_EQ(RunProgram(command, report, report), 0) << ReadText(report);
  if (c.accepted) {
    EXPECT_EQ(ReadText(report), "");
  } else {
    EXPECT_NE(ReadText(report), "") << "the check would miss a faulty unit";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Units, UnitVerifyTest,
    ::testing::Values(UnitCase{"SystemService", KESTRUNE_SYSTEM_UNIT, false, "", true},
                      UnitCase{"UserService", KESTRUNE_USER_UNIT, true, "", true},
                      UnitCase{"UnknownKeyIsCaught", KESTRUNE_SYSTEM_UNIT, false, "ProtectSystm=strict", false}),
    [](const ::testing::TestParamInfo<UnitCase>& info) { return info.param.name; });

}  // namespace
