#include "platform/linux/files/FileWorker.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "HeldFileWorker.h"
#include "TempFolder.h"

namespace {

using platform::linux_backend::FileWorker;
using platform::linux_backend::WriteThroughTemporary;

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

std::string Content(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The new content is in place when the write returns, before its sync; the syncer
// then closes what it was handed, so that a program saving for months keeps no
// descriptor of it.
TEST(FileWorkerTest, AWriteIsInPlaceAtOnceAndItsFileIsClosedOnceSynced) {
  TempFolder folder;
  const std::string path = folder / "KS.ini";
  FileWorker::Shared().WaitUntilSynced();
  const std::size_t before = OpenDescriptors();
  for (int write = 0; write < 20; ++write) {
    const std::string content = "[Options]\nWrite=" + std::to_string(write) + "\n";
    ASSERT_TRUE(WriteThroughTemporary(FileWorker::Shared(), path, content, 0600));
    EXPECT_EQ(Content(path), content);
  }
  FileWorker::Shared().WaitUntilSynced();
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()), 1);
}

// A file handed over is synced and closed even when its folder has gone meanwhile.
TEST(FileWorkerTest, AFolderThatIsGoneIsNoObstacle) {
  TempFolder folder;
  const std::string path = folder / "saved.txt";
  FileWorker::Shared().WaitUntilSynced();
  const std::size_t before = OpenDescriptors();
  platform::linux_backend::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.valid());
  std::filesystem::remove_all(folder.path());
  FileWorker::Shared().SyncLater(std::move(file), folder.path());
  FileWorker::Shared().WaitUntilSynced();
  EXPECT_EQ(OpenDescriptors(), before);
}

// ---- edits

constexpr std::chrono::seconds kInTime{60};
constexpr std::chrono::milliseconds kNoWait{0};

TEST(FileWorkerTest, AnEditDoneInTimeGivesItsOutcomeToTheCaller) {
  std::vector<std::string> late;
  const auto lateRefusal = [&late](const std::optional<std::string>& refusal) { late.push_back(refusal.value_or("")); };
  const FileWorker::Outcome done =
      FileWorker::Shared().EditWithin([] { return std::optional<std::string>(); }, kInTime, lateRefusal);
  EXPECT_TRUE(done.inTime);
  EXPECT_EQ(done.refusal, std::nullopt);
  const FileWorker::Outcome refused =
      FileWorker::Shared().EditWithin([] { return std::optional<std::string>("no room"); }, kInTime, lateRefusal);
  EXPECT_TRUE(refused.inTime);
  EXPECT_EQ(refused.refusal, "no room");
  const FileWorker::Outcome threw = FileWorker::Shared().EditWithin(
      []() -> std::optional<std::string> { throw std::runtime_error("out of memory"); }, kInTime, lateRefusal);
  EXPECT_TRUE(threw.inTime);
  EXPECT_EQ(threw.refusal, "out of memory");
  ASSERT_TRUE(FileWorker::Shared().WaitForEdits(kInTime));
  EXPECT_EQ(late, std::vector<std::string>{});
}

// Edits queued behind a slow one come late to their callers, who go on; they run all
// the same, one after another in the order queued, and each one's outcome is handed
// over as it ends.
TEST(FileWorkerTest, LateEditsRunInTheOrderQueuedAndTheirOutcomesAreHandedOver) {
  std::vector<std::string> ran;
  std::vector<std::string> late;
  const auto lateRefusal = [&late](const std::optional<std::string>& refusal) {
    late.push_back(refusal.value_or("done"));
  };
  HeldFileWorker held;
  for (const std::string edit : {"first", "second", "third", "fourth"}) {
    const bool refuse = edit == "second" || edit == "fourth";
    const FileWorker::Outcome outcome = FileWorker::Shared().EditWithin(
        [&ran, edit, refuse]() -> std::optional<std::string> {
          ran.push_back(edit);
          if (refuse) return edit + " refused";
          return std::nullopt;
        },
        kNoWait, lateRefusal);
    EXPECT_FALSE(outcome.inTime) << edit;
    EXPECT_EQ(outcome.refusal, std::nullopt) << edit;
  }
  FileWorker::Shared().Edit([&ran] { ran.push_back("plain"); });
  EXPECT_FALSE(FileWorker::Shared().WaitForEdits(kNoWait));
  held.Release();
  ASSERT_TRUE(FileWorker::Shared().WaitForEdits(kInTime));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third", "fourth", "plain"}));
  EXPECT_EQ(late, (std::vector<std::string>{"done", "second refused", "done", "fourth refused"}));
}

// An answer comes after the edits queued before it, or not at all once the wait is
// over; the saves' worker answers while the settings' one is held.
TEST(FileWorkerTest, AnAnswerComesInTimeOrNotAtAllAndTheSavesHaveTheirOwnWorker) {
  EXPECT_EQ(FileWorker::Shared().AskWithin<int>([] { return 7; }, kInTime), 7);
  HeldFileWorker held;
  EXPECT_EQ(FileWorker::Shared().AskWithin<int>([] { return 7; }, kNoWait), std::nullopt);
  EXPECT_EQ(FileWorker::ForSaves().AskWithin<int>([] { return 8; }, kInTime), 8);
  held.Release();
  ASSERT_TRUE(FileWorker::Shared().WaitForEdits(kInTime));
}

}  // namespace
