/*
 * Forks a child for each case, points its descriptors 0 to 2 at one temporary file, closes the
 * case's choice of them and calls OpenClosedStandardDescriptors. The child then inspects its own
 * descriptors and hands the verdict back as its exit code, so the test runner's own input and
 * output stay untouched.
 */
#include "platform/linux/instance/StandardDescriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct ClosedAtStartCase {
  const char* name;
  std::vector<int> closed;  // the rest start on a file of the test's
};

class StandardDescriptorsTest : public ::testing::TestWithParam<ClosedAtStartCase> {};

bool IsClosed(const std::vector<int>& closed, int fd) {
  for (const int c : closed) {
    if (c == fd) return true;
  }
  return false;
}

// What the child finds wrong, as its exit code: 10 + fd for a closed one not on
// /dev/null with its direction, 20 + fd for an open one that was changed, 30 for a new
// descriptor that took a standard number.
int CheckInChild(const std::vector<int>& closed, const struct stat& given) {
  struct stat null {};
  if (::stat("/dev/null", &null) != 0) return 1;
  for (int fd = 0; fd < 3; ++fd) {
    if (IsClosed(closed, fd)) ::close(fd);
  }
  platform::linux_backend::OpenClosedStandardDescriptors();
  for (int fd = 0; fd < 3; ++fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return 10 + fd;
    const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    if (IsClosed(closed, fd)) {
      // st_rdev names the device itself, so this holds whatever path led to it. With {0, 2}
      // closed, 0 must be read-only and 2 write-only; a read-only 2 ends as 12.
      if (status.st_rdev != null.st_rdev || access != (fd == 0 ? O_RDONLY : O_WRONLY)) return 10 + fd;
      // With close-on-exec set, a program started by exec would find the number closed again.
      if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0) return 10 + fd;
    } else if (status.st_ino != given.st_ino || status.st_dev != given.st_dev) {
      return 20 + fd;
    }
  }
  // open takes the lowest free number, so a result above 2 proves that 0, 1 and 2 are all in use.
  const int next = ::open("/dev/null", O_RDONLY);
  return next > 2 ? 0 : 30;
}

TEST_P(StandardDescriptorsTest, EachClosedOneIsOpenedOnDevNullAndNoOtherChanges) {
  char name[] = "/tmp/kestrune-standard-XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  ::unlink(name);
  // Device and inode identify the file even after its name is gone.
  struct stat given {};
  ASSERT_EQ(::fstat(file, &given), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(file, fd);
    ::close(file);
    ::_exit(CheckInChild(GetParam().closed, given));
  }
  ::close(file);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ClosedAtStart, StandardDescriptorsTest,
    ::testing::Values(ClosedAtStartCase{"None", {}}, ClosedAtStartCase{"All", {0, 1, 2}},
                      ClosedAtStartCase{"StandardErrorOnly", {2}}, ClosedAtStartCase{"StandardInputOnly", {0}},
                      ClosedAtStartCase{"InputAndError", {0, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
