#pragma once

// A child process started from an argument vector (never through a shell), for the
// end-to-end tests and the benchmark.

#include <spawn.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace emulator {

class ChildProcess {
 public:
  // Starts argv[0] with exactly the environment env ("NAME=value"), standard output and
  // error going to the two files. Throws std::system_error when it cannot start.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& stdoutPath, const std::string& stderrPath);
  // The same with standard input, output and error given: each a descriptor of this
  // process that the child gets as 0, 1 or 2, or kClosed to start it with that one closed.
  static constexpr int kClosed = -1;
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::array<int, 3>& standard);
  // Terminates it when still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  // Its exit code (128 + signal when a signal ended it), or nullopt when it still runs
  // after the timeout.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL when it outlives the grace period; returns the exit code.
  int Terminate(std::chrono::milliseconds grace = std::chrono::seconds(10));

 private:
  void Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             posix_spawn_file_actions_t& files);
  bool Reap(int options);

  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

// The text of a file, empty when it cannot be read.
std::string ReadTextFile(const std::string& path);

}  // namespace emulator
