#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "AccessAsNobody.h"
#include "FakeEventLoop.h"
#include "FakeSettings.h"
#include "HeldFileWorker.h"
#include "TempFolder.h"
#include "base/Log.h"
#include "platform/linux/instance/ExecutablePath.h"
#include "platform/linux/files/IniFile.h"
#include "platform/linux/files/IniPath.h"
#include "platform/linux/files/XdgConfigHome.h"

namespace {

namespace fs = std::filesystem;
using platform::linux_backend::SettingsFilePath;

// The place's outcome is waited for, however busy the machine, where a test does not
// hold the worker.
constexpr std::chrono::seconds kInTime{60};
constexpr std::chrono::milliseconds kNoWait{0};

class IniPathTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  std::string config_ = folder_ / "config";
  std::string fallback_ = config_ + "/kestrune/KS.ini";
};

TEST_F(IniPathTest, BesideTheExecutableInAWritableFolder) {
  fs::create_directory(folder_ / "opt");
  EXPECT_EQ(SettingsFilePath(folder_ / "opt/kestrune", config_), folder_ / "opt/KS.ini");
}

TEST_F(IniPathTest, BesideTheExecutableWhenTheFileIsThereAlready) {
  // The user's own file (root's, when root runs this), in a folder closed to them.
  fs::create_directory(folder_ / "opt");
  WriteBytes(folder_ / "opt/KS.ini", "");
  if (geteuid() == 0) {
    ASSERT_EQ(chown((folder_ / "opt").c_str(), AccessAsNobody::kNobody, AccessAsNobody::kNogroup), 0);
  }
  AccessAsNobody nobody(folder_.path());
  if (!nobody.Binds()) GTEST_SKIP() << "file modes cannot be made to bind for root here";
  fs::permissions(folder_ / "opt", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(SettingsFilePath(folder_ / "opt/kestrune", config_), folder_ / "opt/KS.ini");
  fs::permissions(folder_ / "opt", fs::perms::owner_all);
}

TEST_F(IniPathTest, InTheConfigurationFolderWhenTheExecutablesFolderIsClosed) {
  {
    AccessAsNobody nobody(folder_.path());
    ASSERT_TRUE(nobody.Binds()) << "file modes cannot be made to bind for root here";
    fs::create_directory(folder_ / "bin");
    fs::permissions(folder_ / "bin", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(SettingsFilePath(folder_ / "bin/kestrune", config_), fallback_);
    fs::permissions(folder_ / "bin", fs::perms::owner_all);
  }
  // Closed to root as well: no folder at all, or a file where the folder would be.
  EXPECT_EQ(SettingsFilePath(folder_ / "gone/kestrune", config_), fallback_);
  WriteBytes(folder_ / "plain", "");
  EXPECT_EQ(SettingsFilePath(folder_ / "plain/kestrune", config_), fallback_);
}

// A copy of the program run from a shared folder such as /tmp: a KS.ini that another
// user put beside it would choose this user's options. It is passed over, and why is
// told.
TEST_F(IniPathTest, AnotherUsersFileBesideTheExecutableIsPassedOver) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make files of another user";
  const fs::path shared = folder_ / "tmp";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  WriteBytes(shared / "mine", "");
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> plant;
    const char* why;
  };
  const Case cases[] = {
      {"another user's file", [](const std::string& path) { WriteBytes(path, ""); }, "a file owned by another user"},
      {"another user's link to a file of the user's",
       [&shared](const std::string& path) { fs::create_symlink(shared / "mine", path); },
       "a link owned by another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string beside = shared / "KS.ini";
    c.plant(beside);
    ASSERT_EQ(lchown(beside.c_str(), AccessAsNobody::kNobody, AccessAsNobody::kNogroup), 0);
    std::string passedOver;
    EXPECT_EQ(SettingsFilePath(shared / "kestrune", config_, &passedOver), fallback_);
    EXPECT_EQ(passedOver, beside + ": " + c.why);
    fs::remove(beside);
  }
  // The user's own file there is the settings file.
  WriteBytes(shared / "KS.ini", "");
  EXPECT_EQ(SettingsFilePath(shared / "kestrune", config_), shared / "KS.ini");
}

// Root may write to /usr/bin; the system's folders still take no settings file of ours.
TEST_F(IniPathTest, InTheConfigurationFolderForAProgramInASystemFolder) {
  for (const char* executable : {"/usr/bin/kestrune", "/usr/local/bin/kestrune", "/bin/kestrune", "/sbin/kestrune",
                                 "/opt/kestrune"}) {
    if (fs::exists(fs::path(executable).parent_path() / "KS.ini")) continue;  // a file put there by hand is used
    EXPECT_EQ(SettingsFilePath(executable, config_), fallback_) << executable;
  }
}

TEST(SystemFolderTest, IsUsrBinSbinOptAndWhatIsUnderThem) {
  using platform::linux_backend::IsSystemFolder;
  for (const char* folder : {"/usr", "/usr/", "/usr/bin", "/usr/local/bin/", "/bin", "/sbin", "/opt", "/opt/kestrune"}) {
    EXPECT_TRUE(IsSystemFolder(folder)) << folder;
  }
  for (const char* folder : {"/", "/usrx", "/optional", "/home/u/opt", "/tmp/usr/bin", "usr/bin", ""}) {
    EXPECT_FALSE(IsSystemFolder(folder)) << folder;
  }
}

TEST_F(IniPathTest, WithoutAnExecutablePathOrAHome) {
  EXPECT_EQ(SettingsFilePath("", config_), fallback_);
  EXPECT_EQ(SettingsFilePath(folder_ / "gone/kestrune", ""), folder_ / "gone/KS.ini");
  EXPECT_EQ(SettingsFilePath("", ""), "KS.ini");
}

TEST_F(IniPathTest, TheFilesFollowTheExecutable) {
  fakes::FakeExecutablePath executable;
  fakes::FakeEventLoop loop;
  platform::linux_backend::IniFiles files(executable, config_, loop, kInTime);
  executable.path = folder_ / "kestrune";
  EXPECT_EQ(files.IniPath(), folder_ / "KS.ini");
  executable.path = folder_ / "gone/kestrune";
  EXPECT_EQ(files.IniPath(), fallback_);
}

TEST_F(IniPathTest, ThePlaceIsLoggedOnceAndAgainWhenItChanges) {
  fakes::FakeExecutablePath executable;
  fakes::FakeEventLoop loop;
  platform::linux_backend::IniFiles files(executable, config_, loop, kInTime);
  executable.path = folder_ / "kestrune";
  ::testing::internal::CaptureStderr();
  files.IniPath();
  files.IniPath();
  executable.path = folder_ / "gone/kestrune";
  files.IniPath();
  base::FlushLog();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "settings file: " + (folder_ / "KS.ini") + "\nsettings file: " + fallback_ + "\n");
}

// A folder on a mount that stops answering holds the file worker where the place is
// looked up: the caller goes on with the place found last, and the log says so.
TEST_F(IniPathTest, APlaceNotCheckedInTimeIsThePlaceFoundLast) {
  fakes::FakeExecutablePath executable;
  fakes::FakeEventLoop loop;
  platform::linux_backend::IniFiles files(executable, config_, loop, kNoWait);
  executable.path = folder_ / "kestrune";
  EXPECT_EQ(files.IniPath(), folder_ / "KS.ini");
  executable.path = folder_ / "gone/kestrune";
  base::FlushLog();
  ::testing::internal::CaptureStderr();
  {
    HeldFileWorker held;
    EXPECT_EQ(files.IniPath(), folder_ / "KS.ini");
  }
  base::FlushLog();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "settings file place not checked, the disk has not answered in time: " + (folder_ / "KS.ini") + "\n");
  ASSERT_TRUE(platform::linux_backend::FileWorker::Shared().WaitForEdits(kInTime));
  platform::linux_backend::IniFiles later(executable, config_, loop, kInTime);
  EXPECT_EQ(later.IniPath(), fallback_);
}

TEST(ExecutablePathTest, IsTheRunningProgramsRealPath) {
  const std::string path = platform::linux_backend::ProcSelfExecutable().Path();
  EXPECT_EQ(path, fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(fs::path(path).filename(), "ini_path_tests");
}

// Sets or clears environment variables for one test, and puts them back afterwards.
class ScopedEnvironment {
 public:
  void Set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    Apply(name, value);
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
  }

 private:
  static void Apply(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(XdgConfigHomeTest, FollowsTheBaseDirectoryRules) {
  struct Case {
    std::optional<std::string> configHome;
    std::string expected;
  };
  for (const Case& c : {Case{"/srv/conf", "/srv/conf"}, Case{"relative/conf", "/home/u/.config"},
                        Case{"", "/home/u/.config"}, Case{std::nullopt, "/home/u/.config"}}) {
    ScopedEnvironment environment;
    environment.Set("HOME", "/home/u");
    environment.Set("XDG_CONFIG_HOME", c.configHome);
    EXPECT_EQ(platform::linux_backend::XdgConfigHome(), c.expected) << c.configHome.value_or("(unset)");
  }
}

}  // namespace
