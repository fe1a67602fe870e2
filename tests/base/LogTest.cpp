#include "base/Log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <cstdio>
#include <string>
#include <thread>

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
    base::FlushLog();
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

// ---- standard error that takes nothing

constexpr int kPipePage = 4096;
constexpr auto kDeadline = std::chrono::seconds(20);

// Fills the pipe through a file description of its own, so that the writer's stays
// blocking: standard error as a reader that stopped leaves it.
void FillPipe(int writeEnd) {
  ASSERT_EQ(fcntl(writeEnd, F_SETPIPE_SZ, kPipePage), kPipePage);
  const int filler = open(("/proc/self/fd/" + std::to_string(writeEnd)).c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  const std::string page(kPipePage, '.');
  while (write(filler, page.data(), page.size()) > 0) {
  }
  close(filler);
}

// True once fd has something to read, false after the deadline.
bool Readable(int fd, std::chrono::milliseconds deadline) {
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  return poll(&ready, 1, static_cast<int>(deadline.count())) == 1;
}

std::string ReadUntil(int fd, const std::string& end) {
  std::string text;
  char buffer[4096];
  while (text.find(end) == std::string::npos && Readable(fd, kDeadline)) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

std::string Numbered(int i) { return "line " + std::to_string(i) + " " + std::string(100, 'x'); }

// A child logs far more than its queue holds to standard error on a full pipe, and says
// when each Log has returned; only then does the test read. What comes out: the lines
// in order up to the first one lost, the count of those lost, then what is logged
// after.
TEST(LogTest, OnAPipeNobodyReadsLoggingGoesOnAndTheLostLinesAreCounted) {
  constexpr int kLines = 5000;
  int log[2], said[2], go[2];
  ASSERT_EQ(pipe(log), 0);
  ASSERT_EQ(pipe(said), 0);
  ASSERT_EQ(pipe(go), 0);
  FillPipe(log[1]);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(log[1], STDERR_FILENO);
    unsetenv("JOURNAL_STREAM");
    for (int i = 0; i < kLines; ++i) base::LogInfo(Numbered(i));
    char byte = 'x';
    if (write(said[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(3);
    base::LogInfo("after");
    base::FlushLog();
    _exit(0);
  }
  close(log[1]);
  close(said[1]);
  close(go[0]);
  ASSERT_TRUE(Readable(said[0], kDeadline)) << "Log waited on the full pipe";

  std::string text = ReadUntil(log[0], "standard error took none\n");
  ASSERT_EQ(write(go[1], "x", 1), 1);
  text += ReadUntil(log[0], "after\n");
  int status = 0;
  waitpid(child, &status, 0);
  for (const int fd : {log[0], said[0], go[1]}) close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_EQ(text.substr(0, kPipePage), std::string(kPipePage, '.'));
  std::istringstream lines(text.substr(kPipePage));
  // Each count stands where its lines went missing. Once the writer has taken the queue
  // in hand the queue has room again, so later lines may follow a count, and a later
  // loss has a count of its own: every line is written or counted, in order.
  int next = 0;
  int counts = 0;
  std::string line;
  while (std::getline(lines, line) && line != "after") {
    int lost = 0;
    if (std::sscanf(line.c_str(), "log: %d lines lost, standard error took none", &lost) == 1) {
      EXPECT_EQ(line, "log: " + std::to_string(lost) + " lines lost, standard error took none");
      EXPECT_GT(next, 0) << "a count before any line was written";
      next += lost;
      ++counts;
    } else {
      ASSERT_EQ(line, Numbered(next));
      ++next;
    }
  }
  EXPECT_GT(counts, 0);
  EXPECT_EQ(next, kLines);
  EXPECT_EQ(line, "after");
  EXPECT_FALSE(std::getline(lines, line));
}

// The child's exit status, or nullopt when it still runs after the deadline.
std::optional<int> WaitForExit(pid_t child) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

struct ExitCase {
  const char* name;
  bool stuck;  // standard error a full pipe nobody reads, else a pipe the test reads
};

class LogExitTest : public ::testing::TestWithParam<ExitCase> {};

// The process ends by returning from main (exit): what is queued is written when
// standard error takes it, and a pipe that takes nothing holds the end only briefly.
TEST_P(LogExitTest, TheEndWritesWhatIsQueuedWithinItsBound) {
  int log[2];
  ASSERT_EQ(pipe(log), 0);
  if (GetParam().stuck) FillPipe(log[1]);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(log[1], STDERR_FILENO);
    close(log[0]);
    unsetenv("JOURNAL_STREAM");
    base::LogInfo("the last line");
    std::exit(0);
  }
  close(log[1]);
  const std::string text = GetParam().stuck ? std::string() : ReadUntil(log[0], "\n");
  const std::optional<int> status = WaitForExit(child);
  if (!status) kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(log[0]);
  ASSERT_TRUE(status.has_value()) << "the end waited on standard error";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  if (!GetParam().stuck) {
    EXPECT_EQ(text, "the last line\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, LogExitTest,
                         ::testing::Values(ExitCase{"StandardErrorTakesTheLine", false},
                                           ExitCase{"StandardErrorTakesNothing", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
