#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AccessAsNobody.h"
#include "FakeProgram.h"
#include "FileSizeLimit.h"
#include "TempFolder.h"
#include "platform/linux/ConsoleMessages.h"
#include "platform/linux/files/Windows1251TextFiles.h"

namespace {

namespace fs = std::filesystem;

// "24г./март/15 дата /10 ч.5мин." in Windows-1251.
const std::string kRecordLine = "24г./март/15 дата /10 ч.5мин.";
const std::string kRecordBytes = "24\xE3./\xEC\xE0\xF0\xF2/15 \xE4\xE0\xF2\xE0 /10 \xF7.5\xEC\xE8\xED.";

// The windows over test doubles, with the real text files and the given messages.
class StatisticsFileTest : public ::testing::Test {
 protected:
  StatisticsFileTest() {
    base::SetUncaughtErrorDisplay([this](const std::string& message) { fakes_.messages.Error(message); });
  }
  ~StatisticsFileTest() override { base::SetUncaughtErrorDisplay({}); }

  TMainForm& Start(platform::UserMessages& messages, const platform::WindowLanguage* language = nullptr) {
    services_ = std::make_unique<Services>(
        fakes_.With({.messages = &messages, .textFiles = &textFiles_, .language = language}));
    windows_ = std::make_unique<fakes::FakeWindows>(*services_);
    fakes_.loop.RunPosted();
    return windows_->main;
  }
  TMainForm& Start() { return Start(fakes_.messages); }
  // Saves the list to the path, as the user who chose it in the dialog.
  void SaveTo(TMainForm& m, const std::string& path) {
    fakes_.messages.chosenFiles = {path};
    m.BitBtn3.UserClick();
  }

  TempFolder folder_;
  fakes::FakeServices fakes_;
  platform::linux_backend::Windows1251TextFiles textFiles_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<fakes::FakeWindows> windows_;
};

TEST_F(StatisticsFileTest, LinesInTheSingleByteCodePageEachEndingInCrLf) {
  TMainForm& m = Start();
  m.TimeListBox.Add(kRecordLine);
  m.TimeListBox.Add("23г./декабрь/1 дата /0 ч.59мин.");
  SaveTo(m, folder_ / "stats.TXT");
  const std::string december = "23\xE3./\xE4\xE5\xEA\xE0\xE1\xF0\xFC/1 \xE4\xE0\xF2\xE0 /0 \xF7.59\xEC\xE8\xED.";
  EXPECT_EQ(ReadBytes(folder_ / "stats.TXT"), kRecordBytes + "\r\n" + december + "\r\n");
  EXPECT_TRUE(fakes_.messages.errors.empty());
}

// A window that shows the texts it knows in another language, the others as they stand.
class TableLanguage : public platform::WindowLanguage {
 public:
  explicit TableLanguage(std::map<std::string, std::string> shown) : shown_(std::move(shown)) {}
  std::string AsShown(const std::string& text) const override {
    const auto found = shown_.find(text);
    return found == shown_.end() ? text : found->second;
  }

 private:
  std::map<std::string, std::string> shown_;
};

// The user saves what they read: in the window's language, in the same code page; the
// list itself keeps the program's own lines.
TEST_F(StatisticsFileTest, TheFileHoldsTheLinesAsTheWindowShowsThem) {
  const TableLanguage english({{kRecordLine, "15 March 24, 10 h 5 min"}});
  TMainForm& m = Start(fakes_.messages, &english);
  m.TimeListBox.Add(kRecordLine);
  m.TimeListBox.Add("25г./13/1 дата /0 ч.0мин.");
  SaveTo(m, folder_ / "stats.TXT");
  EXPECT_EQ(ReadBytes(folder_ / "stats.TXT"),
            "15 March 24, 10 h 5 min\r\n25\xE3./13/1 \xE4\xE0\xF2\xE0 /0 \xF7.0\xEC\xE8\xED.\r\n");
  EXPECT_EQ(m.TimeListBox.Items().front(), kRecordLine);
}

TEST_F(StatisticsFileTest, AnEmptyListMakesAnEmptyFile) {
  TMainForm& m = Start();
  SaveTo(m, folder_ / "empty.TXT");
  ASSERT_TRUE(fs::exists(folder_ / "empty.TXT"));
  EXPECT_EQ(fs::file_size(folder_ / "empty.TXT"), 0u);
}

// No extension is added, nothing is asked, and a longer file of that name is replaced whole.
TEST_F(StatisticsFileTest, ReplacesAFileOfThatNameAndKeepsItsMode) {
  const std::string path = folder_ / "stats";
  WriteBytes(path, std::string(1000, 'x'));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  TMainForm& m = Start();
  m.TimeListBox.Add(kRecordLine);
  SaveTo(m, path);
  EXPECT_EQ(ReadBytes(path), kRecordBytes + "\r\n");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
  EXPECT_TRUE(fakes_.messages.questions.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1);
}

TEST_F(StatisticsFileTest, ANewFileTakesTheUmask) {
  const mode_t previous = ::umask(022);
  TMainForm& m = Start();
  SaveTo(m, folder_ / "new.TXT");
  ::umask(previous);
  EXPECT_EQ(fs::status(folder_ / "new.TXT").permissions(), fs::perms(0644));
}

// Root may write anywhere a folder exists; a regular file where a folder should be
// refuses everyone.
TEST_F(StatisticsFileTest, AFolderThatIsAFileShowsTheErrorAndKeepsTheList) {
  WriteBytes(folder_ / "x", "");
  TMainForm& m = Start();
  m.TimeListBox.Add(kRecordLine);
  const std::string path = folder_ / "x/stats.TXT";
  SaveTo(m, path);
  EXPECT_EQ(fakes_.messages.errors, std::vector<std::string>{"Cannot create file \"" + path + "\": Not a directory"});
  EXPECT_EQ(m.TimeListBox.Items(), std::vector<std::string>{kRecordLine});
  EXPECT_EQ(ReadBytes(folder_ / "x"), "");
}

TEST_F(StatisticsFileTest, AFolderWithoutTheRightToWriteShowsTheError) {
  AccessAsNobody nobody(folder_.path());
  if (!nobody.Binds()) GTEST_SKIP() << "file modes cannot be made to bind for root here";
  fs::permissions(folder_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  TMainForm& m = Start();
  m.TimeListBox.Add(kRecordLine);
  const std::string path = folder_ / "stats.TXT";
  SaveTo(m, path);
  fs::permissions(folder_.path(), fs::perms::owner_all);
  EXPECT_EQ(fakes_.messages.errors, std::vector<std::string>{"Cannot create file \"" + path + "\": Permission denied"});
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(m.TimeListBox.Count(), 1);
}

// A write the system refuses halfway (the size limit holds for root as well) is no
// success either, and the file saved before stays whole.
TEST_F(StatisticsFileTest, AWriteRefusedHalfwayShowsTheErrorAndKeepsTheOldFile) {
  const std::string path = folder_ / "stats.TXT";
  WriteBytes(path, "saved before\r\n");
  TMainForm& m = Start();
  for (int i = 0; i < 10; ++i) m.TimeListBox.Add(kRecordLine);
  {
    FileSizeLimit limit(100);
    ASSERT_TRUE(limit.Active());
    SaveTo(m, path);
  }
  EXPECT_EQ(fakes_.messages.errors, std::vector<std::string>{"Cannot create file \"" + path + "\": File too large"});
  EXPECT_EQ(m.TimeListBox.Count(), 10);
  EXPECT_EQ(ReadBytes(path), "saved before\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1) << "no temporary left";
}

// Saved through a link, the file it names gets the list; a named pipe is never opened,
// so a save cannot hang on one.
TEST_F(StatisticsFileTest, ALinkLeadsToItsFileAndAPipeIsRefused) {
  const std::string file = folder_ / "real.TXT";
  WriteBytes(file, "");
  fs::create_symlink(file, folder_ / "link.TXT");
  ASSERT_EQ(::mkfifo((folder_ / "pipe.TXT").c_str(), 0600), 0);
  TMainForm& m = Start();
  m.TimeListBox.Add(kRecordLine);
  SaveTo(m, folder_ / "link.TXT");
  EXPECT_EQ(ReadBytes(file), kRecordBytes + "\r\n");
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.TXT"));
  SaveTo(m, folder_ / "pipe.TXT");
  EXPECT_EQ(fakes_.messages.errors,
            std::vector<std::string>{"Cannot create file \"" + (folder_ / "pipe.TXT") + "\": not a regular file"});
}

// ---- links in a folder others share

struct SharedFolderLinkCase {
  const char* name;
  uid_t linkOwner;
  uid_t folderOwner;
  bool sticky;  // and open to all, else the folder's owner's alone to write
  bool followed;
};

void PrintTo(const SharedFolderLinkCase& c, std::ostream* out) { *out << c.name; }

class StatisticsLinkTest : public StatisticsFileTest, public ::testing::WithParamInterface<SharedFolderLinkCase> {};

// A sticky folder open to all, as the system's temporary folder: another user's link
// there, named as the user's save, may lead to any file of the user's. Another user's
// link is never followed, wherever it is; the user's own is, as the kernel follows it.
// The file the link names stays as it was when it is not. (The tests run as root, so
// root's link is the user's own here.)
TEST_P(StatisticsLinkTest, IsFollowedOnlyWhenTrusted) {
  const SharedFolderLinkCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make links of other users";
  const std::string shared = folder_ / "shared";
  const std::string victim = folder_ / "victim.TXT";
  const std::string link = shared + "/stats.TXT";
  fs::create_directory(shared);
  fs::permissions(shared, c.sticky ? fs::perms::all | fs::perms::sticky_bit : fs::perms(0755));
  ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
  WriteBytes(victim, "kept\r\n");
  fs::create_symlink(victim, link);
  ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
  TMainForm& m = Start();
  m.TimeListBox.Add(kRecordLine);
  SaveTo(m, link);
  if (c.followed) {
    EXPECT_TRUE(fakes_.messages.errors.empty());
    EXPECT_EQ(ReadBytes(victim), kRecordBytes + "\r\n");
    EXPECT_TRUE(fs::is_symlink(link));
  } else {
    EXPECT_EQ(fakes_.messages.errors, std::vector<std::string>{"Cannot create file \"" + link + "\": Permission denied"});
    EXPECT_EQ(ReadBytes(victim), "kept\r\n");
    EXPECT_TRUE(fs::is_symlink(link)) << "the other user's link stays as it was";
    EXPECT_EQ(m.TimeListBox.Count(), 1);
  }
}

constexpr uid_t kRootUser = 0;
constexpr uid_t kOtherUser = AccessAsNobody::kNobody;

INSTANTIATE_TEST_SUITE_P(
    Owners, StatisticsLinkTest,
    ::testing::Values(SharedFolderLinkCase{"AnotherUsersLinkInRootsStickyFolder", kOtherUser, kRootUser, true, false},
                      SharedFolderLinkCase{"AnotherUsersLinkInTheirStickyFolder", kOtherUser, kOtherUser, true, false},
                      SharedFolderLinkCase{"AnotherUsersLinkInTheirOwnFolder", kOtherUser, kOtherUser, false, false},
                      SharedFolderLinkCase{"TheUsersLinkInRootsStickyFolder", kRootUser, kRootUser, true, true},
                      SharedFolderLinkCase{"TheUsersLinkInAnotherUsersStickyFolder", kRootUser, kOtherUser, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- without a display

TEST_F(StatisticsFileTest, HeadlessTheDeleteIsAnsweredNoAndTheSaveChoosesNoFile) {
  platform::linux_backend::ConsoleMessages console;
  auto watchdog = fakes_.hid.Plug("HID KESTRUNE");
  TMainForm& m = Start(console);
  m.Timer1.Fire();
  watchdog->writes.clear();
  m.TimeListBox.Add(kRecordLine);

  m.BitBtn2.UserClick();
  m.BitBtn3.UserClick();
  m.N6.UserClick();
  EXPECT_TRUE(watchdog->writes.empty());
  EXPECT_EQ(m.TimeListBox.Count(), 1);
  EXPECT_FALSE(fakes_.loop.terminated);
  EXPECT_TRUE(fs::is_empty(folder_.path()));
  EXPECT_TRUE(fakes_.messages.errors.empty());
}

}  // namespace
