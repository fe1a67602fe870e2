#pragma once

// Runs a program of the machine (a validator, a packaging tool) with its arguments, no
// shell between.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

// Whether the program is found in PATH.
inline bool ProgramInstalled(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The exit code (nullopt when it could not start or was killed). Standard output and
// error go to the files given, /dev/null for an empty path; one path for both merges them.
inline std::optional<int> RunProgram(const std::vector<std::string>& argv, const std::string& outputPath = {},
                                     const std::string& errorPath = {}) {
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const auto target = [](const std::string& path) { return path.empty() ? std::string("/dev/null") : path; };
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, target(outputPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!errorPath.empty() && errorPath == outputPath) {
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, target(errorPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  pid_t child = -1;
  const int error = posix_spawnp(&child, arguments[0], &files, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (error != 0) return std::nullopt;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}
