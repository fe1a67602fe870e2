#pragma once

// Standard error as the log meets it in the tests: a file that a child process writes
// its lines to, or a pipe that nobody reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace fakes {

struct ChildOutput {
  std::string text;  // what it wrote on standard error, up to 4 KiB
  int status = 0;    // as waitpid gives it
};

// Runs `run` in a child process whose standard error is a file, with JOURNAL_STREAM set
// to that file's identity or, when journalNamesStandardError is false, to another's. In
// a child, because the log decides once where its lines go.
inline ChildOutput StandardErrorOfChild(const std::function<void()>& run, bool journalNamesStandardError = true) {
  char path[] = "/tmp/kestrune-stderr-XXXXXX";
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
    run();
    _exit(0);
  }
  ChildOutput output;
  waitpid(child, &output.status, 0);
  output.text.resize(4096);
  const ssize_t count = pread(fd, output.text.data(), output.text.size(), 0);
  output.text.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  close(fd);
  unlink(path);
  return output;
}

inline constexpr int kPipePage = 4096;

// A pipe as a journal stream that stopped reading leaves it: one page, full, and
// blocking for its writer. Filled through a file description of its own, so that the
// writer's stays blocking.
inline void FillPipe(int writeEnd) {
  ASSERT_EQ(fcntl(writeEnd, F_SETPIPE_SZ, kPipePage), kPipePage);
  const int filler = open(("/proc/self/fd/" + std::to_string(writeEnd)).c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  const std::string page(kPipePage, '.');
  while (write(filler, page.data(), page.size()) > 0) {
  }
  close(filler);
}

// True once fd has something to read, false after the deadline.
inline bool Readable(int fd, std::chrono::milliseconds deadline) {
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  return poll(&ready, 1, static_cast<int>(deadline.count())) == 1;
}

// Reads fd onto text until it holds what is looked for; what it holds when fd stays
// silent past the deadline or ends.
inline std::string ReadUntil(int fd, const std::string& wanted, std::chrono::milliseconds deadline,
                             std::string text = {}) {
  char buffer[4096];
  while (text.find(wanted) == std::string::npos && Readable(fd, deadline)) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

}  // namespace fakes
