#include "base/Log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// What a child process logs with standard error on a file, with JOURNAL_STREAM set to
// that file's own identity or to another's. In a child, because the log decides once.
std::string LoggedInChild(bool journalNamesStandardError) {
  char path[] = "/tmp/kestrune-log-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(fd, STDERR_FILENO);
    struct stat status {};
    fstat(STDERR_FILENO, &status);
    const std::string stream = std::to_string(status.st_dev) + ":" +
                               std::to_string(journalNamesStandardError ? status.st_ino : status.st_ino + 1);
    setenv("JOURNAL_STREAM", stream.c_str(), 1);
    base::LogWarning("writes fail");
    base::LogInfo("ready");
    _exit(0);
  }
  int exitStatus = 0;
  waitpid(child, &exitStatus, 0);
  std::string text(4096, '\0');
  const ssize_t count = pread(fd, text.data(), text.size(), 0);
  text.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  close(fd);
  unlink(path);
  return text;
}

TEST(LogTest, LinesCarryJournalPrioritiesOnlyWhenStandardErrorIsTheJournal) {
  EXPECT_EQ(LoggedInChild(true), "<4>writes fail\n<6>ready\n");
  EXPECT_EQ(LoggedInChild(false), "writes fail\nready\n") << "an inherited JOURNAL_STREAM names another stream";
}

}  // namespace
