// The reboot records in a real file: written whole and read back, what a crash or a
// hand leaves in it, another user's file, and a disk that takes its time.

#include "platform/linux/files/RebootRecordsFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

#include "HeldFileWorker.h"
#include "TempFolder.h"

namespace {

using platform::linux_backend::RebootRecordsFile;
using Times = std::vector<platform::RebootRecords::Seconds>;
using namespace std::chrono_literals;

TEST(RebootRecordsFileTest, WrittenTimesComeBackAndAMissingFileHoldsNone) {
  TempFolder folder;
  RebootRecordsFile records;
  const std::string path = folder / "config/kestrune/KS.reboots";
  EXPECT_EQ(records.Read(path), Times{});
  ASSERT_TRUE(records.Write(path, {1'700'000'000, 1'700'000'300}));
  EXPECT_EQ(records.Read(path), (Times{1'700'000'000, 1'700'000'300}));
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadBytes(path).substr(0, 2), "# ") << "it says what it is";
  ASSERT_TRUE(records.Write(path, {}));
  EXPECT_EQ(records.Read(path), Times{});
}

TEST(RebootRecordsFileTest, LinesThatAreNoTimeCountAsNoReboot) {
  TempFolder folder;
  const std::string path = folder / "KS.reboots";
  WriteBytes(path, "# comment\n1700000000\n\nsoon\n1700000300x\n-5\n1700000600");
  EXPECT_EQ(RebootRecordsFile().Read(path), (Times{1'700'000'000, -5, 1'700'000'600}));
}

TEST(RebootRecordsFileTest, WhatIsNoRegularFileIsNotRead) {
  TempFolder folder;
  const std::string path = folder / "KS.reboots";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(RebootRecordsFile().Read(path), std::nullopt) << "a FIFO without a writer would hang a read";
}

TEST(RebootRecordsFileTest, AnotherUsersFileIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempFolder folder;
  const std::string path = folder / "KS.reboots";
  WriteBytes(path, "1700000000\n");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  EXPECT_EQ(RebootRecordsFile().Read(path), std::nullopt);
}

TEST(RebootRecordsFileTest, ABusyDiskHoldsTheCallerNoLongerThanTheWait) {
  TempFolder folder;
  const std::string path = folder / "KS.reboots";
  RebootRecordsFile records(50ms);
  {
    HeldFileWorker held;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(records.Write(path, {1'700'000'000}));
    EXPECT_EQ(records.Read(path), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  // The write went on once the disk had time for it.
  platform::linux_backend::FileWorker::Shared().WaitForEdits(10s);
  EXPECT_EQ(records.Read(path), Times{1'700'000'000});
}

}  // namespace
