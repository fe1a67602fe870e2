#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FakeSettings.h"
#include "RunProgram.h"
#include "TempFolder.h"
#include "platform/linux/files/FileWorker.h"
#include "platform/linux/files/XdgAutostart.h"

namespace {

namespace fs = std::filesystem;
using platform::linux_backend::AutostartEntryFileName;
using platform::linux_backend::DesktopExecValue;
using platform::linux_backend::FileWorker;
using platform::linux_backend::XdgAutostart;

// The program an Exec value starts, read the way a desktop reads it: the escapes of a
// string value first, then the quoting of one argument, then the field codes. Nothing
// when the value breaks a rule.
std::optional<std::string> ProgramOfExec(const std::string& value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      unescaped += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    const char c = value[i];
    unescaped += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"') return std::nullopt;
  std::string argument;
  for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (c == '\\') {
      if (i + 2 == unescaped.size() || std::strchr("\"`$\\", unescaped[i + 1]) == nullptr) return std::nullopt;
      c = unescaped[++i];
    } else if (c == '"' || c == '`' || c == '$') {
      return std::nullopt;
    }
    argument += c;
  }
  std::string program;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    if (argument[i] == '%' && (++i == argument.size() || argument[i] != '%')) return std::nullopt;
    program += argument[i];
  }
  return program;
}

TEST(DesktopExecValueTest, QuotesAndEscapesAsTheRulesSay) {
  struct Case {
    std::string path;
    std::string value;
  };
  for (const Case& c : {
           Case{"/usr/bin/kestrune", R"("/usr/bin/kestrune")"},
           Case{"/opt/my app/kestrune", R"("/opt/my app/kestrune")"},
           Case{"/opt/a\"b/kestrune", R"("/opt/a\\"b/kestrune")"},
           Case{"/opt/a`b/kestrune", R"("/opt/a\\`b/kestrune")"},
           Case{"/opt/$HOME/kestrune", R"("/opt/\\$HOME/kestrune")"},
           Case{"/opt/a\\b/kestrune", R"("/opt/a\\\\b/kestrune")"},
           Case{"/opt/100%/kestrune", R"("/opt/100%%/kestrune")"},
           Case{"/opt/a\nb\tc/kestrune", R"("/opt/a\nb\tc/kestrune")"},
           Case{"/opt/it's;(1)&|<>~*?#/kestrune", R"("/opt/it's;(1)&|<>~*?#/kestrune")"},
       }) {
    EXPECT_EQ(DesktopExecValue(c.path), c.value) << c.path;
  }
}

TEST(DesktopExecValueTest, EveryPathComesBackWhole) {
  for (const std::string path : {"/plain", "/a b/c", "/\"\"/``/$$/\\\\/%%/%u", "/\\\"/\\$/ \\n", "/тест/ключ"}) {
    EXPECT_EQ(ProgramOfExec(DesktopExecValue(path)), path) << path;
  }
}

TEST(AutostartEntryFileNameTest, IsOneSafeFileNamePerName) {
  const std::string longName = "/" + std::string(300, 'x') + "/kestrune";
  const std::vector<std::string> names = {"/usr/bin/kestrune", "/opt/my app/kestrune",  "/opt/my-app/kestrune",
                                          "/../../etc/passwd", "/тест/kestrune",        "/",
                                          longName,            longName.substr(0, 255)};
  std::set<std::string> files;
  for (const std::string& name : names) {
    const std::string file = AutostartEntryFileName(name);
    files.insert(file);
    EXPECT_EQ(file, AutostartEntryFileName(name));
    EXPECT_LE(file.size(), 255u);
    EXPECT_TRUE(file.starts_with("kestrune-") && file.ends_with(".desktop")) << file;
    EXPECT_EQ(file.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_."),
              std::string::npos)
        << file;
    EXPECT_EQ(file.find(".."), std::string::npos) << file;
  }
  EXPECT_EQ(files.size(), names.size());
  EXPECT_NE(AutostartEntryFileName("/usr/bin/kestrune").find("usr-bin-kestrune"), std::string::npos);
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  // The entry changes on the file worker: it is looked at once the worker is done.
  static void Set(XdgAutostart& autostart, const std::string& name, bool enable) {
    autostart.SetAutostart(name, enable);
    ASSERT_TRUE(FileWorker::Shared().WaitForEdits(std::chrono::seconds(60)));
  }
  std::string EntryPath(const std::string& name) const { return autostartFolder_ + "/" + AutostartEntryFileName(name); }
  static std::string ExecLine(const std::string& entry) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("Exec=")) return line.substr(5);
    }
    return {};
  }

  TempFolder folder_;
  std::string autostartFolder_ = folder_ / "config/autostart";
  fakes::FakeExecutablePath executable_;
  XdgAutostart autostart_{executable_, autostartFolder_};
};

TEST_F(XdgAutostartTest, TickingCreatesTheEntryAndUntickingRemovesIt) {
  executable_.path = folder_ / "my programs/kestrune";
  Set(autostart_, executable_.path, true);
  const std::string entry = ReadBytes(EntryPath(executable_.path));
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nName=Kestrune\n"), std::string::npos) << entry;
  EXPECT_EQ(ProgramOfExec(ExecLine(entry)), executable_.path);
  EXPECT_NE(entry.find("\nTryExec=" + executable_.path + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=kestrune\n"), std::string::npos) << entry;

  Set(autostart_, executable_.path, false);
  EXPECT_FALSE(fs::exists(EntryPath(executable_.path)));
  Set(autostart_, executable_.path, false);  // already gone: nothing to do
  EXPECT_TRUE(fs::is_empty(autostartFolder_));
}

TEST_F(XdgAutostartTest, TwoCopiesKeepTwoEntries) {
  for (const std::string& copy : {folder_ / "a/kestrune", folder_ / "b/kestrune"}) {
    executable_.path = copy;
    Set(autostart_, copy, true);
  }
  EXPECT_EQ(ProgramOfExec(ExecLine(ReadBytes(EntryPath(folder_ / "a/kestrune")))), folder_ / "a/kestrune");
  EXPECT_EQ(ProgramOfExec(ExecLine(ReadBytes(EntryPath(folder_ / "b/kestrune")))), folder_ / "b/kestrune");
}

TEST_F(XdgAutostartTest, ALongPathIsNamedByItsCutButStartedWhole) {
  executable_.path = folder_ / (std::string(150, 'd') + "/" + std::string(150, 'e') + "/kestrune");
  const std::string name = executable_.path.substr(0, 255);
  Set(autostart_, name, true);
  EXPECT_EQ(ProgramOfExec(ExecLine(ReadBytes(EntryPath(name)))), executable_.path);
  Set(autostart_, name, false);
  EXPECT_TRUE(fs::is_empty(autostartFolder_));
}

TEST_F(XdgAutostartTest, TheProgramIsTheOneRunningAtTheTick) {
  executable_.path = folder_ / "new/kestrune";
  Set(autostart_, "/old/kestrune", true);
  EXPECT_EQ(ProgramOfExec(ExecLine(ReadBytes(EntryPath("/old/kestrune")))), executable_.path);
}

// Nothing escapes, and nothing is written where the entry cannot go.
TEST_F(XdgAutostartTest, FailuresAreSwallowed) {
  WriteBytes(folder_ / "plain", "");
  XdgAutostart blocked(executable_, folder_ / "plain/autostart");
  Set(blocked, executable_.path, true);
  Set(blocked, executable_.path, false);
  EXPECT_TRUE(fs::is_regular_file(folder_ / "plain"));
  EXPECT_EQ(ReadBytes(folder_ / "plain"), "");

  XdgAutostart homeless(executable_, "");
  Set(homeless, executable_.path, true);
  EXPECT_FALSE(fs::exists(autostartFolder_));

  executable_.path.clear();
  Set(autostart_, "/usr/bin/kestrune", true);
  EXPECT_FALSE(fs::exists(autostartFolder_));
}

// What desktops read must pass the desktop entry rules' own checker, with a path that
// needs every kind of quoting.
TEST_F(XdgAutostartTest, TheEntryPassesDesktopFileValidate) {
  if (!ProgramInstalled("desktop-file-validate")) {
    GTEST_SKIP() << "desktop-file-validate is not installed (Debian: desktop-file-utils)";
  }
  executable_.path = folder_ / "my $programs \\ \"100%\"/kestrune";
  Set(autostart_, executable_.path, true);
  const std::string report = folder_ / "validation";
  EXPECT_EQ(RunProgram({"desktop-file-validate", EntryPath(executable_.path)}, report, report), 0)
      << ReadBytes(EntryPath(executable_.path)) << ReadBytes(report);
  EXPECT_EQ(ReadBytes(report), "") << "warnings";
}

}  // namespace
