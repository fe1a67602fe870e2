#pragma once

// A locale the test compiles for itself with localedef into a temp folder, found
// through LOCPATH for as long as this object lives: a test needs no locale installed on
// the machine, only the locales package's sources.

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TempFolder.h"

extern char** environ;

class MadeLocale {
 public:
  // name as setlocale takes it, e.g. "ru_RU.UTF-8" from the sources "ru_RU" and "UTF-8".
  MadeLocale(const std::string& sources, const std::string& charmap) : name_(sources + "." + charmap) {
    if (!std::filesystem::exists("/usr/share/i18n/locales/" + sources)) {
      why_ = "no locale sources for " + sources + " (Debian's locales package)";
      return;
    }
    const std::string target = folder_ / name_;
    const char* argv[] = {"/usr/bin/localedef", "-i", sources.c_str(), "-f", charmap.c_str(), target.c_str(),
                          nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      why_ = "localedef could not make " + name_;
      return;
    }
    Set("LOCPATH", folder_.path());
    made_ = true;
  }
  ~MadeLocale() {
    for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
      if (saved->second) {
        setenv(saved->first.c_str(), saved->second->c_str(), 1);
      } else {
        unsetenv(saved->first.c_str());
      }
    }
  }
  // Makes it the user's locale in the environment (LC_ALL), as a session would.
  void MakeItTheUsers() {
    if (made_) Set("LC_ALL", name_);
  }
  MadeLocale(const MadeLocale&) = delete;
  MadeLocale& operator=(const MadeLocale&) = delete;

  bool made() const { return made_; }
  const std::string& why() const { return why_; }
  const std::string& name() const { return name_; }

 private:
  void Set(const std::string& variable, const std::string& value) {
    const char* before = getenv(variable.c_str());
    saved_.emplace_back(variable, before ? std::optional<std::string>(before) : std::nullopt);
    setenv(variable.c_str(), value.c_str(), 1);
  }

  TempFolder folder_;
  std::string name_;
  std::string why_;
  // Each variable changed, with its value before, restored in the reverse order.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  bool made_ = false;
};
