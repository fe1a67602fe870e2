/*
 * Starts a child process with posix_spawn, tracks its end and stops it. Both constructors describe
 * the child's standard descriptors as file actions and hand them to Spawn, which sets pid_. From
 * then on Running, WaitExit and Terminate learn about the child through Reap, which stores the
 * result in exitCode_ once the child has been collected.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace emulator {
namespace {

constexpr auto kWaitStep = std::chrono::milliseconds(10);

// The pointers borrow the strings' storage, so the strings must outlive the result and stay
// unchanged. The closing null marks the end of the list for posix_spawn.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& stdoutPath, const std::string& stderrPath) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Spawn(argv, env, files);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::array<int, 3>& standard) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  for (int target = 0; target < 3; ++target) {
    const int given = standard[static_cast<std::size_t>(target)];
    if (given == kClosed) {
      posix_spawn_file_actions_addclose(&files, target);
    } else {
      posix_spawn_file_actions_adddup2(&files, given, target);
    }
  }
  Spawn(argv, env, files);
}

// Releases the file actions whether or not the start succeeds, so the constructors must not use
// them afterwards.
void ChildProcess::Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         posix_spawn_file_actions_t& files) {
  // The child starts with no blocked signals and default actions, whatever the test
  // runner has set up for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const auto args = Pointers(argv);
  const auto environment = Pointers(env);
  // posix_spawn returns the error number itself, and takes args[0] as a path without searching
  // PATH.
  const int error = posix_spawn(&pid_, args[0], &files, &attributes, args.data(), environment.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "starting " + argv.at(0));
}

ChildProcess::~ChildProcess() {
  if (Running()) Terminate();
}

// A child can be collected only once, so the stored code answers later calls. With WNOHANG,
// waitpid gives 0 for a running child and the result is false; with 0 it blocks.
bool ChildProcess::Reap(int options) {
  if (exitCode_) return true;
  int status = 0;
  pid_t result;
  while ((result = waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
  }
  if (result != pid_) return false;
  // An exit with 3 gives 3, while an end by SIGKILL, signal 9, gives 128 + 9 = 137.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool ChildProcess::Running() { return !Reap(WNOHANG); }

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The child is checked before the clock, so even a zero timeout notices one that has already
  // ended.
  while (!Reap(WNOHANG)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kWaitStep);
  }
  return exitCode_;
}

int ChildProcess::Terminate(std::chrono::milliseconds grace) {
  if (!Running()) return *exitCode_;
  // Running has just found the child uncollected, so its pid cannot have passed to another
  // process.
  kill(pid_, SIGTERM);
  if (const auto code = WaitExit(grace)) return *code;
  kill(pid_, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this wait has no time limit.
  Reap(0);
  return *exitCode_;
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that did not open delivers no characters, which leaves the text empty.
  text << in.rdbuf();
  return text.str();
}

}  // namespace emulator
