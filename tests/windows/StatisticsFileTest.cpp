/*
 * Checks what saving the record list leaves on disk: the exact bytes, the file mode, and what
 * survives a save that fails. The fixture builds the windows over test doubles but with the real
 * text file code, and a test fills TimeListBox and calls SaveTo, which plants the path and clicks
 * the save button. Start has to come before SaveTo, since it creates the form being clicked.
 * Results are read back from the temporary folder and from messages_, where error texts collect.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AccessAsNobody.h"
#include "FakeProgram.h"
#include "FileSizeLimit.h"
#include "TempFolder.h"
#include "platform/linux/ConsoleMessages.h"
#include "platform/linux/Windows1251TextFiles.h"

namespace {

namespace fs = std::filesystem;

// "24г./март/15 дата /10 ч.5мин." in Windows-1251.
const std::string kRecordLine = "24г./март/15 дата /10 ч.5мин.";
// One byte stands for each Cyrillic letter, 29 bytes in all. A hex escape takes in every hex digit
// that follows it, so a letter here must be followed by another escape or by a character that is
// no hex digit, such as the full stop, slash or space.
const std::string kRecordBytes = "24\xE3./\xEC\xE0\xF0\xF2/15 \xE4\xE0\xF2\xE0 /10 \xF7.5\xEC\xE8\xED.";

// The windows over test doubles, with the real text files and the given messages.
class StatisticsFileTest : public ::testing::Test {
 protected:
  // The handler captures this, so it must not outlive the fixture.
  StatisticsFileTest() {
    base::SetUncaughtErrorDisplay([this](const std::string& message) { messages_.Error(message); });
  }
  // The destructor body runs before the members are destroyed, so the handler is gone before
  // messages_ is.
  ~StatisticsFileTest() override { base::SetUncaughtErrorDisplay({}); }

  // Only the windows get the messages passed in; uncaught errors still go to messages_. Work
  // posted while the windows are built has run by the time the form is returned.
  TMainForm& Start(platform::UserMessages& messages) {
    services_ = std::make_unique<Services>(
        Services{.loop = loop_,
                 .hid = hid_,
                 .deviceNotices = deviceNotices_,
                 .deviceClasses = deviceClasses_,
                 .adapterPresence = adapterPresence_,
                 .clock = clock_,
                 .messages = messages,
                 .settings = settings_,
                 .autostart = autostart_,
                 .executable = executable_,
                 .textFiles = textFiles_,
                     .reboot = reboot_});
    windows_ = std::make_unique<fakes::FakeWindows>(*services_);
    loop_.RunPosted();
    return windows_->main;
  }
  TMainForm& Start() { return Start(messages_); }
  // Saves the list to the path, as the user who chose it in the dialog.
  void SaveTo(TMainForm& m, const std::string& path) {
    messages_.chosenFiles = {path};
    m.BitBtn3.UserClick();
  }

  TempFolder folder_;
  // Declared before hid_, which is constructed from it.
  fakes::FakeEventLoop loop_;
  fakes::FakeHidController hid_{loop_};
  ManualNotices deviceNotices_;
  fakes::FakeReboot reboot_;
  fakes::FakeDeviceClasses deviceClasses_;
  fakes::FakeAdapterPresenceWatch adapterPresence_;
  fakes::FakeClock clock_;
  fakes::FakeMessages messages_;
  fakes::FakeSettingsFiles settings_;
  fakes::FakeAutostart autostart_;
  fakes::FakeExecutablePath executable_;
  platform::linux_backend::Windows1251TextFiles textFiles_;
  // Members are destroyed in reverse order, so the windows go first, then the services, then the
  // doubles named in them.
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
  EXPECT_TRUE(messages_.errors.empty());
}

TEST_F(StatisticsFileTest, AnEmptyListMakesAnEmptyFile) {
  TMainForm& m = Start();
  SaveTo(m, folder_ / "empty.TXT");
  // Stops the test here if there is no file, because file_size throws on a missing path.
  ASSERT_TRUE(fs::exists(folder_ / "empty.TXT"));
  EXPECT_EQ(fs::file_size(folder_ / "empty.TXT"), 0u);
}

// No extension is added, nothing is asked, and a longer file of that name is replaced whole.
TEST_F(StatisticsFileTest, ReplacesAFileOfThatNameAndKeepsItsMode) {
  const std::string path = folder_ / "stats";
  // The new content is 31 bytes, so anything left of these 1000 would show in the comparison.
  WriteBytes(path, std::string(1000, 'x'));
  // Differs from the 0644 a new file gets under the common umask 022, so a file created afresh
  // without copying the mode would be noticed.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  TMainForm& m = Start();
  m.TimeListBox.Add(kRecordLine);
  SaveTo(m, path);
  EXPECT_EQ(ReadBytes(path), kRecordBytes + "\r\n");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
  EXPECT_TRUE(messages_.questions.empty());
  // One entry in the folder means that no helper file was left beside the saved one.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1);
}

TEST_F(StatisticsFileTest, ANewFileTakesTheUmask) {
  // The umask belongs to the whole process, so it is put back straight after the save. A creation
  // mode of 0666 less 022 gives the expected 0644.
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
  EXPECT_EQ(messages_.errors, std::vector<std::string>{"Cannot create file \"" + path + "\": Not a directory"});
  EXPECT_EQ(m.TimeListBox.Items(), std::vector<std::string>{kRecordLine});
  EXPECT_EQ(ReadBytes(folder_ / "x"), "");
}

TEST_F(StatisticsFileTest, AFolderWithoutTheRightToWriteShowsTheError) {
  AccessAsNobody nobody(folder_.path());
  // Root passes over mode bits, so without this check the save could succeed and the test would
  // fail for no fault of the program.
  if (!nobody.Binds()) GTEST_SKIP() << "file modes cannot be made to bind for root here";
  // Read and execute still let the folder be listed and entered, but creating a name in it needs
  // the write right.
  fs::permissions(folder_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  TMainForm& m = Start();
  m.TimeListBox.Add(kRecordLine);
  const std::string path = folder_ / "stats.TXT";
  SaveTo(m, path);
  // Given back before the checks, since removing entries from the folder needs the write right
  // too.
  fs::permissions(folder_.path(), fs::perms::owner_all);
  EXPECT_EQ(messages_.errors, std::vector<std::string>{"Cannot create file \"" + path + "\": Permission denied"});
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(m.TimeListBox.Count(), 1);
}

// A write the system refuses halfway (the size limit holds for root as well) is no
// success either, and the file saved before stays whole.
TEST_F(StatisticsFileTest, AWriteRefusedHalfwayShowsTheErrorAndKeepsTheOldFile) {
  const std::string path = folder_ / "stats.TXT";
  WriteBytes(path, "saved before\r\n");
  TMainForm& m = Start();
  // Ten lines of 31 bytes make 310, well over the limit of 100; the fourth line already crosses
  // it, at 124.
  for (int i = 0; i < 10; ++i) m.TimeListBox.Add(kRecordLine);
  {
    // The inner block confines the limit to the save, so that later writes of the process are not
    // cut off.
    FileSizeLimit limit(100);
    ASSERT_TRUE(limit.Active());
    SaveTo(m, path);
  }
  EXPECT_EQ(messages_.errors, std::vector<std::string>{"Cannot create file \"" + path + "\": File too large"});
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
  // Opening a pipe for writing blocks until a reader appears, and none ever does here.
  ASSERT_EQ(::mkfifo((folder_ / "pipe.TXT").c_str(), 0600), 0);
  TMainForm& m = Start();
  m.TimeListBox.Add(kRecordLine);
  SaveTo(m, folder_ / "link.TXT");
  EXPECT_EQ(ReadBytes(file), kRecordBytes + "\r\n");
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.TXT"));
  SaveTo(m, folder_ / "pipe.TXT");
  // Covers both saves: the single entry is the pipe's, so the save through the link reported
  // nothing.
  EXPECT_EQ(messages_.errors,
            std::vector<std::string>{"Cannot create file \"" + (folder_ / "pipe.TXT") + "\": not a regular file"});
}

// ---- without a display

TEST_F(StatisticsFileTest, HeadlessTheDeleteIsAnsweredNoAndTheSaveChoosesNoFile) {
  platform::linux_backend::ConsoleMessages console;
  auto watchdog = hid_.Plug("HID KESTRUNE");
  TMainForm& m = Start(console);
  m.Timer1.Fire();
  // Drops what start-up and the timer tick wrote, so that any write found later comes from the
  // clicks.
  watchdog->writes.clear();
  m.TimeListBox.Add(kRecordLine);

  m.BitBtn2.UserClick();
  m.BitBtn3.UserClick();
  m.N6.UserClick();
  EXPECT_TRUE(watchdog->writes.empty());
  EXPECT_EQ(m.TimeListBox.Count(), 1);
  EXPECT_FALSE(loop_.terminated);
  EXPECT_TRUE(fs::is_empty(folder_.path()));
  // The windows were given console, so this list would only hold errors that reached the uncaught
  // error display.
  EXPECT_TRUE(messages_.errors.empty());
}

}  // namespace
