#include "platform/linux/FileWorker.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
    ASSERT_TRUE(WriteThroughTemporary(path, content, 0600));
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

}  // namespace
