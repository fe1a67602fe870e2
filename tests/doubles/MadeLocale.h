#pragma once

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TempFolder.h"

extern char** environ;

// A locale compiled with localedef into a temp folder and made the user's (LOCPATH and
// LC_ALL) for as long as the object lives, so that a test needs no locale installed.
// source is a locale definition such as "ru_RU"; the locale is its UTF-8 form.
class MadeLocale {
 public:
  explicit MadeLocale(const std::string& source) : name_(source + ".UTF-8") {
    const std::string output = folder_ / name_;
    std::vector<std::string> arguments = {"localedef", "--force", "--quiet", "-i", source, "-f", "UTF-8", output};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int status = 0;
    if (posix_spawnp(&child, "localedef", nullptr, nullptr, argv.data(), environ) != 0) {
      failure_ = "localedef cannot be run (the locales package brings it)";
      return;
    }
    waitpid(child, &status, 0);
    if (!std::filesystem::exists(output + "/LC_NUMERIC")) {
      failure_ = "localedef made no " + name_ + " locale";
      return;
    }
    Save("LOCPATH");
    Save("LC_ALL");
    setenv("LOCPATH", folder_.path().c_str(), 1);
    setenv("LC_ALL", name_.c_str(), 1);
  }
  ~MadeLocale() {
    for (const auto& [variable, value] : saved_) {
      if (value) {
        setenv(variable.c_str(), value->c_str(), 1);
      } else {
        unsetenv(variable.c_str());
      }
    }
  }
  MadeLocale(const MadeLocale&) = delete;
  MadeLocale& operator=(const MadeLocale&) = delete;

  // Why the locale could not be made, or empty.
  const std::string& Failure() const { return failure_; }

 private:
  void Save(const std::string& variable) {
    const char* value = getenv(variable.c_str());
    saved_.emplace_back(variable, value ? std::optional<std::string>(value) : std::nullopt);
  }

  TempFolder folder_;
  std::string name_;
  std::string failure_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
