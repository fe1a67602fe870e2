/*
 * Runs the settings file's reader and writer against real files in a temporary folder and compares
 * the exact bytes left behind, not just the values read back. Writes go through the shared file
 * worker: with a long wait the caller gets the outcome or a SettingsWriteError, with no wait the
 * write is queued and a refusal arrives later through LateWriteRefusals. Later groups put
 * something at the path that must not be read or written, such as a FIFO, an oversized file or
 * another user's link. What could hang, exhaust memory or has to be killed runs in a forked child.
 * The last group kills writers and checks what the next program start clears away.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AccessAsNobody.h"
#include "CaseName.h"
#include "FakeEventLoop.h"
#include "FakeSettings.h"
#include "FileSizeLimit.h"
#include "HeldFileWorker.h"
#include "TempFolder.h"
#include "base/Dispatch.h"
#include "base/Log.h"
#include "platform/linux/files/IniFile.h"
#include "platform/linux/loop/SdEventLoop.h"

namespace {

namespace fs = std::filesystem;
using platform::linux_backend::IniFile;

// Expecting this value means the key was not found. A key that is there with nothing after its =
// reads as an empty string instead.
constexpr char kDefault[] = "default";
// The outcome of every write is what these tests look at: it is waited for, however
// busy the machine.
constexpr std::chrono::seconds kInTime{60};
// With the worker held, a write given this wait returns at once while its edit is still queued.
constexpr std::chrono::milliseconds kNoWait{0};

// Read and Write build a new IniFile each time, so no object state is carried from one call to the
// next. The null second argument means that no late refusals are collected, which suits calls that
// wait for their outcome.
class IniFileTest : public ::testing::Test {
 protected:
  std::string Read(const std::string& section, const std::string& key = "CheckboxVal") const {
    return IniFile(path_, nullptr, kInTime).ReadString(section, key, kDefault);
  }
  void Write(const std::string& section, const std::string& value, const std::string& key = "CheckboxVal") {
    IniFile(path_, nullptr, kInTime).WriteString(section, key, value);
  }
  // Directory order is unspecified, so callers compare a single name or a count, or sort the names
  // first.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path())) names.push_back(entry.path().filename());
    return names;
  }

  // Must stay declared before path_, whose initializer uses it; members are initialized in the
  // order of declaration.
  TempFolder folder_;
  std::string path_ = folder_ / "KS.ini";
};

// ---- reading

struct ReadCase {
  const char* what;
  std::string file;
  std::string section;
  std::string key;
  std::string expected;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of a dump of
// its bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.what; }

class IniFileReadTest : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

// The file is written as raw bytes, so the line ends and the Windows-1251 text reach the reader
// just as the case spells them.
TEST_P(IniFileReadTest, ReadsAsTheProfileFunctionsDo) {
  WriteBytes(path_, GetParam().file);
  EXPECT_EQ(Read(GetParam().section, GetParam().key), GetParam().expected) << GetParam().what;
}

// The search stops at the first section that matches, even if the key is missing there: with
// "[S]\nother=1\n[s]\nk=second\n", k in S gives the default, not "second". Names match without
// regard to letter case, Cyrillic ones included. A CR alone ends a line just as LF and CR LF do.
INSTANTIATE_TEST_SUITE_P(
    Lines, IniFileReadTest,
    ::testing::Values(
        ReadCase{"CR LF lines", "[KS_hide]\r\nCheckboxVal=1\r\n", "KS_hide", "CheckboxVal", "1"},
        ReadCase{"LF lines, no final line end", "[KS_hide]\nCheckboxVal=1", "KS_hide", "CheckboxVal", "1"},
        ReadCase{"names in other letter case", "[ks_HIDE]\ncheckboxVAL=1\n", "KS_hide", "CheckboxVal", "1"},
        ReadCase{"blanks around everything", "  [ KS_hide ]  \n\t CheckboxVal \t=  a b  \n", "KS_hide",
                 "CheckboxVal", "a b"},
        ReadCase{"double quotes dropped", "[S]\nk=\" padded \"\n", "S", "k", " padded "},
        ReadCase{"single quotes dropped", "[S]\nk='x'\n", "S", "k", "x"},
        ReadCase{"unmatched quotes kept", "[S]\nk=\"x'\n", "S", "k", "\"x'"},
        ReadCase{"a lone quote kept", "[S]\nk=\"\n", "S", "k", "\""},
        ReadCase{"present but empty", "[S]\nk=\n", "S", "k", ""},
        ReadCase{"only the first = splits", "[S]\nk=a=b\n", "S", "k", "a=b"},
        ReadCase{"first of two keys", "[S]\nk=first\nK=second\n", "S", "k", "first"},
        ReadCase{"first of two sections", "[S]\nother=1\n[s]\nk=second\n", "S", "k", kDefault},
        ReadCase{"comment lines are no keys", "[S]\n;k=commented\n  ; k=indented\nk=real\n", "S", "k", "real"},
        ReadCase{"a commented section is no section", ";[S]\nk=1\n", "S", "k", kDefault},
        ReadCase{"keys before any section belong to none", "k=1\n[S]\n", "S", "k", kDefault},
        ReadCase{"a key of another section", "[A]\nk=1\n[S]\nj=2\n", "S", "k", kDefault},
        ReadCase{"missing section", "[A]\nk=1\n", "S", "k", kDefault},
        ReadCase{"a header without its bracket", "[S\nk=1\n", "S", "k", kDefault},
        ReadCase{"Windows-1251 text", "[S]\nk=\xee\xf2\xf1\xf3\xf2\xf1\xf2\xe2\xf3\xe5\xf2\r\n", "S", "k",
                 "отсутствует"},
        ReadCase{"Cyrillic names in other letter case", "[\xc4\xc0\xd2\xc0]\n\xa8\xcb\xca\xc0=1\n", "дата", "ёлка",
                 "1"},
        ReadCase{"a last line ended by a CR alone", "[S]\r\nk=1\r", "S", "k", "1"},
        ReadCase{"a line ended by CR CR LF", "[S]\r\nk=1\r\r\nj=2\r\n", "S", "k", "1"},
        ReadCase{"lines ended by a CR alone", "[S]\rk=1\rj=2\r", "S", "j", "2"},
        ReadCase{"a CR inside a line ends it", "[S]\nk=1\rj=2\n", "S", "k", "1"}),
    [](const auto& info) { return test_names::CaseName(info.param.what); });

// Neither a missing file nor a failed read raises an error to the caller; both look like a missing
// key.
TEST_F(IniFileTest, AnythingUnreadableGivesTheDefault) {
  EXPECT_EQ(Read("KS_hide"), kDefault);  // no file at all
  fs::create_directory(path_);           // a folder where the file should be
  EXPECT_EQ(Read("KS_hide"), kDefault);
}

// One stored text read both ways. Text that is no integer gives each call its own default, so 7
// and false appear together.
struct NumberCase {
  std::string stored;
  int integer;  // read with the default 7
  bool boolean;  // read with the default false
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << '"' << c.stored << '"'; }

class IniFileNumberTest : public IniFileTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(IniFileNumberTest, IntegersAreDecimalAndBooleansAreIntegers) {
  // Blanks within the stored text stay in the line, so " 12 " also checks that they are dropped
  // before the number is parsed.
  WriteBytes(path_, "[S]\nk=" + GetParam().stored + "\n");
  IniFile file(path_, nullptr, kInTime);
  EXPECT_EQ(file.ReadInteger("S", "k", 7), GetParam().integer) << GetParam().stored;
  EXPECT_EQ(file.ReadBool("S", "k", false), GetParam().boolean) << GetParam().stored;
}

// The whole text has to be a number: "12abc" and "0x10" give the default rather than 12 or 0. A
// boolean is true for a nonzero integer, -1 included, while the word "true" is no integer and
// gives the default. 2147483647 is the largest int; one more gives the default instead of
// wrapping.
INSTANTIATE_TEST_SUITE_P(Values, IniFileNumberTest,
                         ::testing::Values(NumberCase{"1", 1, true}, NumberCase{"0", 0, false},
                                           NumberCase{"2", 2, true}, NumberCase{"-1", -1, true},
                                           NumberCase{"+5", 5, true}, NumberCase{" 12 ", 12, true},
                                           NumberCase{"true", 7, false}, NumberCase{"", 7, false},
                                           NumberCase{"12abc", 7, false}, NumberCase{"0x10", 7, false},
                                           NumberCase{"+-5", 7, false},
                                           NumberCase{"2147483647", 2147483647, true},
                                           NumberCase{"2147483648", 7, false}),
                         [](const auto& info) { return test_names::CaseName(info.param.stored); });

// ---- writing

TEST_F(IniFileTest, AFirstWriteCreatesTheFileInWindowsForm) {
  // Neither new nor new/folders exists yet, so the write has to make both before it can make the
  // file.
  IniFile file(folder_ / "new/folders/KS.ini", nullptr, kInTime);
  file.WriteBool("KS_hide", "CheckboxVal", true);
  EXPECT_EQ(ReadBytes(folder_ / "new/folders/KS.ini"), "[KS_hide]\r\nCheckboxVal=1\r\n");
  // The mask keeps the nine permission bits and drops set-id and sticky bits. What remains must be
  // 0700: a folder made for settings is closed to other users.
  EXPECT_EQ(fs::status(folder_ / "new").permissions() & fs::perms::all, fs::perms::owner_all);
}

// CheckboxVal stands in three sections, and only the one in [ks_hide] may change, found despite
// its letter case and the words after the bracket. The byte pair in [Last] shows that text outside
// the changed line is not re-encoded.
TEST_F(IniFileTest, AWriteChangesExactlyItsOwnLine) {
  const std::string before =
      "; written by hand\n"
      "\n"
      "[Other]\n"
      "CheckboxVal=keep\n"
      "\n"
      "[ks_hide]   ; trailing words\n"
      "  ; a comment inside\n"
      "  checkboxval = 0 \n"
      "Extra=x\n"
      "\n"
      "[Last]\n"
      "CheckboxVal=\xee\xf2\n";
  WriteBytes(path_, before);
  Write("KS_hide", "1");
  const std::string expected = [&] {
    std::string text = before;
    // The 18 characters are the old line without its line end: two blanks, the 11-letter name and
    // " = 0 ". The new line keeps the file's own spelling of the key, not the caller's, and loses
    // the blanks.
    text.replace(text.find("  checkboxval = 0 "), 18, "checkboxval=1");
    return text;
  }();
  EXPECT_EQ(ReadBytes(path_), expected);
}

// The bytes before and after writing k=1 into section S.
struct InsertCase {
  const char* what;
  std::string before;
  std::string after;
};

void PrintTo(const InsertCase& c, std::ostream* out) { *out << c.what; }

class IniFileInsertTest : public IniFileTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(IniFileInsertTest, ANewKeyOrSectionLeavesTheRestAlone) {
  WriteBytes(path_, GetParam().before);
  Write("S", "1", "k");
  EXPECT_EQ(ReadBytes(path_), GetParam().after) << GetParam().what;
}

// A new key goes after the section's last key line, ahead of the blank lines and comments that
// follow. New lines take the line end the file already uses: "[T]\nx=1\r" becomes
// "[T]\nx=1\n[S]\nk=1\n", where the CR alone turns into LF. A key added after an unended last line
// stays unended itself, while a new section is written with its line end. A line changed in place
// keeps the end it had.
INSTANTIATE_TEST_SUITE_P(
    Places, IniFileInsertTest,
    ::testing::Values(
        InsertCase{"after the section's last key", "[S]\r\na=1\r\n\r\n; next\r\n[T]\r\n",
                   "[S]\r\na=1\r\nk=1\r\n\r\n; next\r\n[T]\r\n"},
        InsertCase{"right under an empty section", "[S]\n\n[T]\n", "[S]\nk=1\n\n[T]\n"},
        InsertCase{"into the first of two sections", "[S]\n[S]\nk=0\n", "[S]\nk=1\n[S]\nk=0\n"},
        InsertCase{"after a last line without its end", "[S]\r\na=1", "[S]\r\na=1\r\nk=1"},
        InsertCase{"a new section at the end", "[T]\nx=1\n", "[T]\nx=1\n[S]\nk=1\n"},
        InsertCase{"a new section after a line without its end", "[T]\r\nx=1", "[T]\r\nx=1\r\n[S]\r\nk=1\r\n"},
        InsertCase{"the first of two keys", "[S]\nk=0\nk=0\n", "[S]\nk=1\nk=0\n"},
        InsertCase{"after a last line ended by a CR alone", "[S]\r\na=1\r", "[S]\r\na=1\r\nk=1\r\n"},
        InsertCase{"a new section after a CR alone", "[T]\r\nx=1\r", "[T]\r\nx=1\r\n[S]\r\nk=1\r\n"},
        InsertCase{"a new section after a CR alone, LF lines", "[T]\nx=1\r", "[T]\nx=1\n[S]\nk=1\n"},
        InsertCase{"after a key line ended by a CR alone", "[S]\na=1\r[T]\n", "[S]\na=1\nk=1\n[T]\n"},
        InsertCase{"a CR alone changed in place stays", "[S]\rk=0\r", "[S]\rk=1\r"}),
    [](const auto& info) { return test_names::CaseName(info.param.what); });

// A file whose last line ends in a CR alone: the new line is never glued to it, so the
// option already there never reads back as "1\r" (which is no integer, so off).
TEST_F(IniFileTest, AnOptionBeforeALoneCRKeepsItsValue) {
  // The last line ends in CR without LF. The second write appends a section, and has to complete
  // that line end to CR LF first.
  WriteBytes(path_, "[KS_hide]\r\nCheckboxVal=1\r");
  Write("CH_Card", "1");
  EXPECT_EQ(Read("KS_hide"), "1");
  EXPECT_TRUE(IniFile(path_, nullptr, kInTime).ReadBool("KS_hide", "CheckboxVal", false));
  EXPECT_EQ(ReadBytes(path_), "[KS_hide]\r\nCheckboxVal=1\r\n[CH_Card]\r\nCheckboxVal=1\r\n");
}

// The second write starts from the file as it is on disk then. Had it reused the text of the first
// write, [Mine] would be lost.
TEST_F(IniFileTest, HandEditsBetweenWritesSurvive) {
  Write("KS_hide", "1");
  WriteBytes(path_, ReadBytes(path_) + "[Mine]\r\nnote=by hand\r\n");
  Write("CH_Card", "1");
  EXPECT_EQ(ReadBytes(path_), "[KS_hide]\r\nCheckboxVal=1\r\n[Mine]\r\nnote=by hand\r\n[CH_Card]\r\nCheckboxVal=1\r\n");
}

TEST_F(IniFileTest, WindowsTextGoesBothWays) {
  // As a Windows program leaves it: Windows-1251 text in values and in a comment.
  const std::string windows = "; \xcd\xe0\xf1\xf2\xf0\xee\xe9\xea\xe8\r\n[Video_card_Date]\r\nCheckboxVal=\xee\xf2\r\n";
  // The comment line is Windows-1251 too and must come through the later write byte for byte.
  WriteBytes(path_, windows);
  EXPECT_EQ(Read("Video_card_Date"), "от");
  Write("Note", "дата");
  // The caller's UTF-8 value of eight bytes is stored as four, one for each letter.
  EXPECT_EQ(ReadBytes(path_), windows + "[Note]\r\nCheckboxVal=\xe4\xe0\xf2\xe0\r\n");
  EXPECT_EQ(Read("Note"), "дата");
}

// The write must land in the link's target. Renaming a new file over KS.ini itself would replace
// the link and leave real.ini with the old value.
TEST_F(IniFileTest, AReplacedFileKeepsItsModeAndItsLink) {
  const std::string real = folder_ / "real.ini";
  WriteBytes(real, "[S]\nk=0\n");
  // Mode 0640 is unlikely to be a default for a new file, so finding it again shows that it was
  // carried over.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(real, path_);
  EXPECT_EQ(Read("S", "k"), "0");
  Write("S", "1", "k");
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(ReadBytes(real), "[S]\nk=1\n");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// ---- writes behind a slow disk

// Writes that come late to their callers still apply, in the order made, each on what
// the one before left; a read waits for them.
TEST_F(IniFileTest, LateWritesApplyInOrderAndAReadSeesThem) {
  // While this holds the worker, the four writes below can only queue.
  HeldFileWorker held;
  for (const char* key : {"k0", "k1", "k2"}) IniFile(path_, nullptr, kNoWait).WriteString("S", key, key);
  IniFile(path_, nullptr, kNoWait).WriteString("S", "k0", "last");
  // Shows that none of the queued writes has run yet, without which the test would prove nothing
  // about late ones.
  EXPECT_FALSE(fs::exists(path_));
  // The read below waits behind the queued writes on this thread, so a second thread lets the
  // worker go, possibly while the read is already waiting.
  std::thread release([&held] { held.Release(); });
  EXPECT_EQ(Read("S", "k0"), "last");
  release.join();
  // The fourth write changed k0 in its place, so k0 stays the first line although it was written
  // last.
  EXPECT_EQ(ReadBytes(path_), "[S]\r\nk0=last\r\nk1=k1\r\nk2=k2\r\n");
}

// A refusal that comes after its caller went on is logged and shown through the error
// display on the loop's thread, and the writes after it still apply; once the loop is
// gone, a late refusal is only logged.
TEST_F(IniFileTest, ALateRefusalIsLoggedAndShownOnTheLoopsThread) {
  // A folder at the path gets each write to it refused, with the reason "not a regular file" in
  // the log.
  fs::create_directory(path_);
  const std::string other = folder_ / "other.ini";
  platform::linux_backend::SdEventLoop loop;
  const auto refusals = std::make_shared<platform::linux_backend::LateWriteRefusals>(loop);
  std::vector<std::string> shown;
  // The display is process-wide, so the one replaced here is kept and put back at the end.
  const auto previous =
      base::SetUncaughtErrorDisplay([&shown](const std::string& message) { shown.push_back(message); });
  ::testing::internal::CaptureStderr();
  {
    // The hold ends with this block. Both writes are queued by then, the refused one ahead of the
    // one that must still go through.
    HeldFileWorker held;
    IniFile(path_, refusals, kNoWait).WriteString("S", "k", "1");
    IniFile(other, refusals, kNoWait).WriteString("S", "k", "1");
  }
  ASSERT_TRUE(platform::linux_backend::FileWorker::Shared().WaitForEdits(kInTime));
  // The edits have ended, yet nothing is shown: the refusal waits for the loop, and RunPending
  // below delivers it on this thread.
  EXPECT_EQ(shown, std::vector<std::string>{});
  loop.RunPending();
  EXPECT_EQ(shown, std::vector<std::string>{"Unable to write to " + path_});
  EXPECT_EQ(ReadBytes(other), "[S]\r\nk=1\r\n");

  // From here on the refusals no longer reach the loop. The next one adds a log line, and the
  // count of shown messages stays at one.
  refusals->Detach();
  {
    HeldFileWorker held;
    IniFile(path_, refusals, kNoWait).WriteString("S", "k", "2");
  }
  ASSERT_TRUE(platform::linux_backend::FileWorker::Shared().WaitForEdits(kInTime));
  loop.RunPending();
  EXPECT_EQ(shown.size(), 1u);
  base::FlushLog();
  // The log holds the first refusal, then the note that an error was shown, then the second
  // refusal with no such note after it.
  const std::string refused = "settings file write refused: " + path_ + ": not a regular file\n";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            refused + "error shown: Unable to write to " + path_ + "\n" + refused);
  base::SetUncaughtErrorDisplay(previous);
}

// ---- refused writes

void ExpectRefused(IniFile& file, const std::string& path) {
  // The message given to the user names only the path. The reason goes to the log, which other
  // tests read. Another exception type is not caught here and fails the test.
  try {
    file.WriteString("S", "k", "1");
    ADD_FAILURE() << "the write went through";
  } catch (const platform::SettingsWriteError& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
  }
}

// "plain" is a file, so nothing can exist or be created beneath it, not even by root.
TEST_F(IniFileTest, AWriteUnderARegularFileIsRefused) {
  WriteBytes(folder_ / "plain", "");
  const std::string path = folder_ / "plain/KS.ini";
  IniFile file(path, nullptr, kInTime);
  ExpectRefused(file, path);
}

TEST_F(IniFileTest, AReadOnlyFolderAndFileAreLeftAsTheyWere) {
  // Root passes permission checks, so the modes set below only count when the access is made as
  // another user. Binds tells whether they do count; without that the test is skipped.
  AccessAsNobody nobody(folder_.path());
  if (!nobody.Binds()) GTEST_SKIP() << "file modes cannot be made to bind for root here";
  WriteBytes(path_, "[S]\nk=0\n");
  fs::permissions(path_, fs::perms::owner_read);
  // The folder can be listed and entered but not written to, so no temporary file can be made in
  // it, and the file's own mode rules out writing in place.
  fs::permissions(folder_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  IniFile file(path_, nullptr, kInTime);
  ExpectRefused(file, path_);
  // Gives the folder its write bit back; without it the entries could not be deleted.
  fs::permissions(folder_.path(), fs::perms::owner_all);
  EXPECT_EQ(ReadBytes(path_), "[S]\nk=0\n");
}

// The folder allows a rename over the file whatever the file's mode is, since a rename needs
// rights on the folder only. The refusal therefore has to come from looking at the file's own
// mode.
TEST_F(IniFileTest, AReadOnlyFileInAnOpenFolderIsNotReplaced) {
  AccessAsNobody nobody(folder_.path());
  if (!nobody.Binds()) GTEST_SKIP() << "file modes cannot be made to bind for root here";
  WriteBytes(path_, "[S]\nk=0\n");
  fs::permissions(path_, fs::perms::owner_read);
  IniFile file(path_, nullptr, kInTime);
  ExpectRefused(file, path_);
  EXPECT_EQ(ReadBytes(path_), "[S]\nk=0\n");
}

TEST_F(IniFileTest, AWritableFileInAClosedFolderIsRewrittenInPlace) {
  // The user's own file (root's, when root runs this, and open to nobody), in a folder
  // closed to them.
  WriteBytes(path_, "[S]\nk=0\nlonger=line that goes\n");
  // Set before the switch to nobody below: mode 0666 lets that user write a file that belongs to
  // whoever runs the test.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  AccessAsNobody nobody(folder_.path());
  if (!nobody.Binds()) GTEST_SKIP() << "file modes cannot be made to bind for root here";
  // Without write permission on the folder a temporary file and a rename are impossible, which
  // leaves writing into the existing file.
  fs::permissions(folder_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  Write("S", "1", "k");
  fs::permissions(folder_.path(), fs::perms::owner_all);
  EXPECT_EQ(ReadBytes(path_), "[S]\nk=1\nlonger=line that goes\n");
}

// The file-size limit refuses a write halfway, to root as to anyone: the old file
// must come through whole, and no temporary file may stay behind.
TEST_F(IniFileTest, AWriteRefusedHalfwayLosesNothing) {
  const std::string before = "; keep me\r\n[Other]\r\nCheckboxVal=1\r\n";
  WriteBytes(path_, before);
  {
    // The old content is 35 bytes and the new one would be 45, with "[S]\r\nk=1\r\n" added. A
    // limit of 35 lets the write begin and stops it before the end. The block lifts the limit
    // before the checks below.
    FileSizeLimit limit(before.size());
    ASSERT_TRUE(limit.Active());
    IniFile file(path_, nullptr, kInTime);
    ExpectRefused(file, path_);
  }
  EXPECT_EQ(ReadBytes(path_), before);
  // A temporary file left by the failed write would show up here as a second entry.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"KS.ini"});
}

// A failed read must not pass for an empty file, or the write would go on to replace what it could
// not read.
TEST_F(IniFileTest, AFileThatCannotBeReadIsNotOverwritten) {
  fs::create_directory(path_);
  IniFile file(path_, nullptr, kInTime);
  ExpectRefused(file, path_);
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(IniFileTest, ARefusedWriteIsLoggedWithItsPathAndWhy) {
  fs::create_directory(path_);
  IniFile file(path_, nullptr, kInTime);
  ::testing::internal::CaptureStderr();
  ExpectRefused(file, path_);
  // Flushed before the capture is taken, so that the line is in the captured text.
  base::FlushLog();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "settings file write refused: " + path_ + ": not a regular file\n");
}

// A file with no write bit is read-only, as on Windows; root passes every permission
// check, so the mode must decide for it as well.
TEST_F(IniFileTest, AFileWithNoWriteBitIsNeverWrittenRootOrNot) {
  // Modes 0444, 0400 and 0000. The last cannot be read by its owner either, unless the owner is
  // root.
  for (const fs::perms mode : {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                               fs::perms::owner_read, fs::perms::none}) {
    // Prints the mode in decimal: 0400 appears as 256.
    SCOPED_TRACE(static_cast<int>(mode));
    WriteBytes(path_, "[S]\nk=0\n");
    fs::permissions(path_, mode);
    IniFile file(path_, nullptr, kInTime);
    ExpectRefused(file, path_);
    // Makes the file readable for the check below and writable for the next round's WriteBytes,
    // which an ordinary user could not do otherwise.
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadBytes(path_), "[S]\nk=0\n");
  }
}

TEST_F(IniFileTest, ASystemFolderTakesNoNewFile) {
  // A folder that does not exist under /opt: a write let through would make it.
  const std::string folder = "/opt/kestrune-test-" + std::to_string(getpid());
  // The refusal is expected for root as well, who could create the folder; that is why nothing is
  // skipped here. The process id in the name keeps parallel runs apart.
  IniFile file(folder + "/KS.ini", nullptr, kInTime);
  ExpectRefused(file, folder + "/KS.ini");
  EXPECT_FALSE(fs::exists(folder));
  // Does nothing when the folder is absent, and cleans up if the write did go through.
  fs::remove_all(folder);
}

// ---- what is not a regular file of the user's

// Runs body in a child process: a read that blocks or never ends must fail the test,
// not stall it or exhaust the machine. The child gets a generous deadline (a guard
// against a hang, not a measure of speed) and a memory limit. Gives what the body
// said, or nothing when the child did not finish.
std::optional<std::string> InChild(const std::function<std::string()>& body) {
  constexpr unsigned kDeadlineSeconds = 30;
  int answer[2];
  if (pipe(answer) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    close(answer[0]);
    // SIGALRM is left at its default and kills the child. The parent then sees no normal exit and
    // gives nothing.
    alarm(kDeadlineSeconds);
    // The sanitizers reserve terabytes of address space for their shadow memory: no
    // limit on it there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    constexpr rlim_t kMoreMemory = rlim_t{512} << 20;
    // The first number in statm is the size of the address space in pages. RLIMIT_AS counts what
    // the child inherited at the fork, so a fixed limit might already be exceeded. 50000 pages of
    // 4096 bytes give 204800000 bytes, and the limit becomes that plus 512 MiB.
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + kMoreMemory;
    const rlimit memory{limit, limit};
    setrlimit(RLIMIT_AS, &memory);
#endif
    std::string said;
    // An exception must not unwind into the child's copy of the test runner. _exit also skips exit
    // handlers and the flushing of output buffers copied by the fork.
    try {
      said = body();
    } catch (...) {
      _exit(2);
    }
    // A short write counts as a failure, so the parent never takes half an answer for a whole one.
    if (write(answer[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) _exit(3);
    _exit(0);
  }
  // As long as the parent holds this end open, its own read below never sees the end of the pipe.
  close(answer[1]);
  std::string said;
  char buffer[256];
  // The pipe is emptied before waitpid. Waiting first could block for good on a child that is
  // itself blocked on a full pipe.
  ssize_t count;
  while ((count = read(answer[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(count));
  close(answer[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return said;
}

// 1048576 bytes: a file of exactly this size is read, one byte more makes it unreadable.
constexpr std::size_t kReadLimit = 1 << 20;
constexpr char kHeader[] = "[S]\nk=1\n";

// A file of the given size that starts with a valid key, the rest a hole.
void MakeFileOfSize(const std::string& path, std::size_t size) {
  // The valid key at the top would give "1" if a reader took just the first part of an oversized
  // file, so the test can tell that apart from a refusal.
  WriteBytes(path, kHeader);
  fs::resize_file(path, size);
}

// Puts one kind of unreadable thing at the path it is given.
struct UnreadableCase {
  const char* what;
  std::function<void(const std::string& path)> make;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.what; }

class IniFileUnreadableTest : public IniFileTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(IniFileUnreadableTest, ReadsAsMissingAndIsNeverWritten) {
  SCOPED_TRACE(GetParam().what);
  GetParam().make(path_);
  const std::string path = path_;
  // An empty optional never equals a string, so a child that hung, crashed or threw fails this
  // check just as a wrong value does.
  EXPECT_EQ(InChild([&] { return IniFile(path, nullptr, kInTime).ReadString("S", "k", kDefault); }), kDefault);
  EXPECT_EQ(InChild([&] {
              try {
                IniFile(path, nullptr, kInTime).WriteString("S", "k", "2");
              } catch (const platform::SettingsWriteError&) {
                return "refused";
              }
              return "written";
            }),
            "refused");
  // symlink_status does not follow links, so the link to /dev/zero and the FIFO skip the content
  // check, and only the oversized files are opened.
  const fs::file_status status = fs::symlink_status(path_);
  if (fs::is_regular_file(status)) {
    // sizeof counts the terminating zero, hence the minus one: 8 bytes are compared.
    EXPECT_EQ(ReadBytes(path_).substr(0, sizeof kHeader - 1), kHeader);
    EXPECT_GT(fs::file_size(path_), kReadLimit);
  }
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"KS.ini"});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, IniFileUnreadableTest,
    ::testing::Values(
        // With no writer, a plain open of a FIFO waits for one forever, lock held.
        UnreadableCase{"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        // Reading it never ends.
        UnreadableCase{"a link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
        UnreadableCase{"a file over the limit", [](const std::string& path) { MakeFileOfSize(path, kReadLimit + 1); }},
        UnreadableCase{"a file of 100 MB", [](const std::string& path) { MakeFileOfSize(path, 100 << 20); }}),
    [](const auto& info) { return test_names::CaseName(info.param.what); });

// The accepted side of the boundary; one byte more is among the unreadable cases above.
TEST_F(IniFileTest, AFileOfExactlyTheLimitIsRead) {
  MakeFileOfSize(path_, kReadLimit);
  EXPECT_EQ(Read("S", "k"), "1");
}

// ---- links and files of other users

struct LinkCase {
  const char* what;
  // Makes KS.ini (path) in the folder.
  std::function<void(const std::string& folder, const std::string& path)> make;
  // Giving a file to another user takes root, so these cases are skipped for an ordinary user.
  bool needsAnotherUser;
};

// lchown changes a link itself, where chown would change its target. A failed ASSERT returns only
// from this helper, so the test has to ask HasFatalFailure afterwards.
void OwnedBy(const std::string& path, uid_t user) { ASSERT_EQ(lchown(path.c_str(), user, user), 0) << path; }

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.what; }

class IniFileLinkTest : public IniFileTest, public ::testing::WithParamInterface<LinkCase> {};

// In a folder others may write to (the executable's, when it sits in a shared place),
// another user can put a file or a link named KS.ini there; a link of the user's can
// lead into a file another user owns. None of them is read or written through, and
// nothing is created.
TEST_P(IniFileLinkTest, IsNeitherReadNorWrittenThrough) {
  SCOPED_TRACE(GetParam().what);
  if (GetParam().needsAnotherUser && geteuid() != 0) GTEST_SKIP() << "needs root, to make files of another user";
  // Mode 1777, as /tmp has it: others may create entries here, but may not remove or rename those
  // of another user.
  fs::permissions(folder_.path(), fs::perms::all | fs::perms::sticky_bit);
  // The user's own file that two of the links lead to. It must keep k=0, for a write through such
  // a link would change it.
  WriteBytes(folder_ / "mine", "[S]\nk=0\n");
  GetParam().make(folder_.path(), path_);
  // Stops when the set-up failed, since the checks below would then judge the wrong situation.
  if (HasFatalFailure()) return;
  const std::vector<std::string> before = FolderEntries();
  EXPECT_EQ(Read("S", "k"), kDefault);
  IniFile file(path_, nullptr, kInTime);
  ExpectRefused(file, path_);
  EXPECT_EQ(ReadBytes(folder_ / "mine"), "[S]\nk=0\n");
  // Depending on the case, the other user's file is at "theirs" or at KS.ini itself. Links are
  // passed over, as symlink_status reports them as links.
  for (const fs::path& theirs : {fs::path(folder_ / "theirs"), fs::path(path_)}) {
    if (fs::is_regular_file(fs::symlink_status(theirs))) {
      EXPECT_EQ(ReadBytes(theirs), "[S]\nk=0\n") << theirs;
    }
  }
  std::vector<std::string> after = FolderEntries();
  // The count would grow if a write left a temporary file or created the missing target of a
  // dangling link.
  EXPECT_EQ(after.size(), before.size());
}

// In the first case the mode lets the user write the file, so ownership alone has to cause the
// refusal. In the fourth the first link and the final file are both the user's and only the link
// between them is not, so a check of just the two ends would let it pass.
INSTANTIATE_TEST_SUITE_P(
    Links, IniFileLinkTest,
    ::testing::Values(
        LinkCase{"another user's file that the user may write",
                 [](const std::string&, const std::string& path) {
                   WriteBytes(path, "[S]\nk=0\n");
                   fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::group_write | fs::perms::others_read |
                                             fs::perms::others_write);
                   OwnedBy(path, AccessAsNobody::kNobody);
                 },
                 true},
        LinkCase{"another user's link to a file of the user's",
                 [](const std::string& folder, const std::string& path) {
                   fs::create_symlink(folder + "/mine", path);
                   OwnedBy(path, AccessAsNobody::kNobody);
                 },
                 true},
        LinkCase{"the user's link to another user's file",
                 [](const std::string& folder, const std::string& path) {
                   WriteBytes(folder + "/theirs", "[S]\nk=0\n");
                   fs::permissions(folder + "/theirs", fs::perms::all & ~fs::perms::owner_exec &
                                                           ~fs::perms::group_exec & ~fs::perms::others_exec);
                   OwnedBy(folder + "/theirs", AccessAsNobody::kNobody);
                   fs::create_symlink(folder + "/theirs", path);
                 },
                 true},
        LinkCase{"the user's link to another user's link to a file of the user's",
                 [](const std::string& folder, const std::string& path) {
                   fs::create_symlink(folder + "/mine", folder + "/between");
                   OwnedBy(folder + "/between", AccessAsNobody::kNobody);
                   // The target is relative and resolves in the link's own folder, giving the
                   // chain KS.ini, between, mine.
                   fs::create_symlink("between", path);
                 },
                 true},
        LinkCase{"a link that leads nowhere",
                 [](const std::string& folder, const std::string& path) {
                   fs::create_symlink(folder + "/nothing", path);
                 },
                 false}),
    [](const auto& info) { return test_names::CaseName(info.param.what); });

// ---- temporary files after a crash

std::vector<std::string> Temporaries(const std::vector<std::string>& entries) {
  // regex_match needs the whole name to fit: exactly six letters or digits after "KS.ini.".
  // KS.ini.abc1234 has seven and KS.ini.ab-123 has a dash, so neither counts.
  static const std::regex kTemporary(R"(KS\.ini\.[A-Za-z0-9]{6})");
  std::vector<std::string> found;
  for (const std::string& name : entries) {
    if (std::regex_match(name, kTemporary)) found.push_back(name);
  }
  return found;
}

// Adds a simulated restart to the settings file fixture, for tests that kill a writer first and
// then look at what is left.
class StaleTemporaryTest : public IniFileTest {
 protected:
  // The program's next start: its settings file beside it, read at start.
  void NextStart() {
    // The executable is placed in the test's folder, so the settings path comes out as path_ and
    // not under config. The check on IniPath guards this: with another path the clean-up would
    // look elsewhere.
    fakes::FakeExecutablePath executable;
    executable.path = folder_ / "kestrune";
    fakes::FakeEventLoop loop;
    platform::linux_backend::IniFiles files(executable, folder_ / "config", loop);
    EXPECT_EQ(files.IniPath(), path_);
    // The value is of no interest; opening and reading the file completes what a start does.
    files.Open(path_)->ReadString("S", "k", kDefault);
  }

  const std::string before_ = "[S]\r\nk=0\r\n";
};

// A writer killed while it writes its temporary file (the file-size limit kills it
// there, at the same point every time): the next start removes what it left, and only
// that.
TEST_F(StaleTemporaryTest, WhatAKilledWriterLeftGoesAtTheNextStart) {
  WriteBytes(path_, before_);
  const pid_t writer = fork();
  if (writer == 0) {
    // SIGXFSZ dumps core by default, and a limit of zero keeps the child from leaving a core file.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // The default action kills the process at the limit. If the signal were ignored, the write
    // would fail with an error instead, and the writer could tidy up.
    std::signal(SIGXFSZ, SIG_DFL);
    // The limit is the old file's 10 bytes, while the new content is 73: 7 up to the =, 64 letters
    // and the line end. The writer dies with its temporary file unfinished.
    const rlimit fileSize{before_.size(), before_.size()};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    IniFile(path_, nullptr, kInTime).WriteString("S", "k", std::string(64, 'x'));
    // Reached only if the write did not kill the child; the check for SIGXFSZ below then fails.
    _exit(0);
  }
  int status = 0;
  waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  // Makes sure that there is something to remove, since the test would pass without any clean-up
  // otherwise.
  ASSERT_EQ(Temporaries(FolderEntries()).size(), 1u);

  // Names that are not a temporary of the program's own, and stay.
  std::vector<std::string> strangers = {"KS.ini.bak", "KS.ini.abc1234", "KS.ini.ab-123", "KS.inix.abc123",
                                        "KS.ini.lnk123", "KS.ini.dir123"};
  for (const char* name : {"KS.ini.bak", "KS.ini.abc1234", "KS.ini.ab-123", "KS.inix.abc123"}) {
    WriteBytes(folder_ / name, "");
  }
  // This link, the folder after it and nobody's file below all have names of the temporary's form.
  // They must stay because of their type or owner, so the name alone may not decide.
  fs::create_symlink(path_, folder_ / "KS.ini.lnk123");
  fs::create_directory(folder_ / "KS.ini.dir123");
  if (geteuid() == 0) {
    WriteBytes(folder_ / "KS.ini.nob123", "");
    OwnedBy(folder_ / "KS.ini.nob123", AccessAsNobody::kNobody);
    strangers.push_back("KS.ini.nob123");
  }
  strangers.push_back("KS.ini");
  // Both lists are sorted, as the folder gives its entries in no fixed order.
  std::sort(strangers.begin(), strangers.end());

  NextStart();
  std::vector<std::string> entries = FolderEntries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, strangers);
  EXPECT_EQ(ReadBytes(path_), before_);
}

// Writers killed at any moment: the file is always whole, old or new, and the next
// start leaves no temporary behind.
TEST_F(StaleTemporaryTest, WritersKilledAnywhereLeaveNothingAfterTheNextStart) {
  constexpr int kKills = 20;
  constexpr int kWritesBeforeTheKill = 3;
  const std::string after = "[S]\r\nk=1\r\n";
  for (int kill = 0; kill < kKills; ++kill) {
    // Each round starts again from k=0. The writer alternates between 0 and 1, so a whole file
    // equals before_ or after, and other content means a torn write.
    WriteBytes(path_, before_);
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t writer = fork();
    if (writer == 0) {
      close(progress[0]);
      for (int value = 0;; value = 1 - value) {
        IniFile(path_, nullptr, kInTime).WriteString("S", "k", std::to_string(value));
        // One byte for each finished write tells the parent how far the writer has come.
        if (write(progress[1], "w", 1) != 1) _exit(1);
      }
    }
    // With the parent's copy closed, a writer that dies early makes the read below return 0 and
    // fail, instead of blocking.
    close(progress[1]);
    char done;
    // After three finished writes the writer is in its fourth or later, so the kill falls at a
    // point that differs from round to round.
    for (int writes = 0; writes < kWritesBeforeTheKill; ++writes) ASSERT_EQ(read(progress[0], &done, 1), 1);
    ::kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    close(progress[0]);
    // Looked at before the next start, so the file has to be whole without any repair.
    const std::string content = ReadBytes(path_);
    EXPECT_TRUE(content == before_ || content == after) << content;
    NextStart();
    EXPECT_EQ(Temporaries(FolderEntries()), std::vector<std::string>{});
  }
}

}  // namespace
