// The metrics file on real files in temp folders: replaced whole, nothing else in its
// folder touched, the newest text only behind a slow disk, a failure logged once.

#include "platform/linux/files/MetricsFile.h"

#include <sys/stat.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "HeldFileWorker.h"
#include "StandardErrorCapture.h"
#include "TempFolder.h"
#include "base/Log.h"
#include "platform/linux/files/FileWorker.h"

namespace {

using namespace std::chrono_literals;
using platform::linux_backend::FileWorker;
using platform::linux_backend::MetricsFile;

constexpr auto kDeadline = 20s;

std::string Content(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

void Write(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The collector's other files stay, and so does what only looks like a temporary
// file; what a writer of ours killed halfway left is cleared. The file is readable by
// a collector of another user's, whatever the umask.
TEST(MetricsFileTest, ReplacesItsFileWholeAndLeavesTheFolderAsItWas) {
  TempFolder folder;
  Write(folder / "node.prom", "other 1\n");
  Write(folder / "kestrune.prom.tmp", "not ours\n");
  Write(folder / "kestrune.prom.Ab12Cd", "left by a killed writer\n");
  const mode_t umaskBefore = ::umask(077);
  MetricsFile file(folder / "kestrune.prom");
  file.Replace("a 1\n");
  ASSERT_TRUE(FileWorker::ForSaves().WaitForEdits(kDeadline));
  EXPECT_EQ(Content(folder / "kestrune.prom"), "a 1\n");
  file.Replace("a 2\n");
  ASSERT_TRUE(FileWorker::ForSaves().WaitForEdits(kDeadline));
  ::umask(umaskBefore);
  EXPECT_EQ(Content(folder / "kestrune.prom"), "a 2\n");
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"kestrune.prom", "kestrune.prom.tmp", "node.prom"}));
  EXPECT_EQ(Content(folder / "node.prom"), "other 1\n");
  struct stat status {};
  ASSERT_EQ(::stat((folder / "kestrune.prom").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

// Behind a disk that takes its time, the texts handed over meanwhile wait as one: the
// newest, written once the disk answers.
TEST(MetricsFileTest, BehindASlowDiskOnlyTheNewestTextWaits) {
  TempFolder folder;
  MetricsFile file(folder / "kestrune.prom");
  HeldFileWorker held(FileWorker::ForSaves());
  for (int text = 0; text < 100; ++text) file.Replace("a " + std::to_string(text) + "\n");
  held.Release();
  ASSERT_TRUE(FileWorker::ForSaves().WaitForEdits(kDeadline));
  EXPECT_EQ(Content(folder / "kestrune.prom"), "a 99\n");
}

// In a child, since the log decides once where its lines go.
TEST(MetricsFileTest, AFailureIsLoggedOnceAndTheNextTextIsTriedAsUsual) {
  TempFolder parent;
  const std::string folder = parent / "textfile";
  const fakes::ChildOutput output = fakes::StandardErrorOfChild([&folder] {
    MetricsFile file(folder + "/kestrune.prom");
    for (int text = 0; text < 3; ++text) {
      file.Replace("a " + std::to_string(text) + "\n");
      FileWorker::ForSaves().WaitForEdits(kDeadline);
    }
    std::filesystem::create_directory(folder);
    file.Replace("a 3\n");
    FileWorker::ForSaves().WaitForEdits(kDeadline);
    file.Replace("a 4\n");
    FileWorker::ForSaves().WaitForEdits(kDeadline);
    base::FlushLog();
  });
  EXPECT_EQ(Count(output.text, "cannot be written (No such file or directory)"), 1u) << output.text;
  EXPECT_EQ(Count(output.text, "written again"), 1u) << output.text;
  EXPECT_EQ(Content(folder + "/kestrune.prom"), "a 4\n");
}

}  // namespace
