#include "base/Log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <cstdio>
#include <string>
#include <thread>

#include "StandardErrorCapture.h"

namespace {

// What a child process logs with standard error on a file, with JOURNAL_STREAM set to
// that file's own identity or to another's. In a child, because the log decides once.
std::string LoggedInChild(bool journalNamesStandardError) {
  return fakes::StandardErrorOfChild(
             [] {
               base::LogWarning("writes fail");
               base::LogInfo("ready");
               base::FlushLog();
             },
             journalNamesStandardError)
      .text;
}

TEST(LogTest, LinesCarryJournalPrioritiesOnlyWhenStandardErrorIsTheJournal) {
  EXPECT_EQ(LoggedInChild(true), "<4>writes fail\n<6>ready\n");
  EXPECT_EQ(LoggedInChild(false), "writes fail\nready\n") << "an inherited JOURNAL_STREAM names another stream";
}

// What the silenced thread logs is gone, while the silence lasts only; other threads
// log meanwhile.
TEST(LogTest, ASilencedThreadLogsNothingWhileOtherThreadsDo) {
  const std::string logged = fakes::StandardErrorOfChild(
                                 [] {
                                   base::LogInfo("before");
                                   {
                                     const base::ThreadLogSilenced quiet;
                                     base::LogInfo("silenced");
                                     std::thread([] { base::LogInfo("another thread"); }).join();
                                   }
                                   base::LogInfo("after");
                                   base::FlushLog();
                                 },
                                 false)
                                 .text;
  EXPECT_EQ(logged, "before\nanother thread\nafter\n");
}

// ---- standard error that takes nothing

using fakes::FillPipe;
using fakes::kPipePage;
using fakes::Readable;

constexpr auto kDeadline = std::chrono::seconds(20);

std::string ReadUntil(int fd, const std::string& end) { return fakes::ReadUntil(fd, end, kDeadline); }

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
