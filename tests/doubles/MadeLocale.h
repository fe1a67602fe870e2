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
    if (const char* saved = getenv("LOCPATH")) saved_ = saved;
    setenv("LOCPATH", folder_.path().c_str(), 1);
    made_ = true;
  }
  ~MadeLocale() {
    if (!made_) return;
    if (saved_) {
      setenv("LOCPATH", saved_->c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
  }
  MadeLocale(const MadeLocale&) = delete;
  MadeLocale& operator=(const MadeLocale&) = delete;

  bool made() const { return made_; }
  const std::string& why() const { return why_; }
  const std::string& name() const { return name_; }

 private:
  TempFolder folder_;
  std::string name_;
  std::string why_;
  std::optional<std::string> saved_;
  bool made_ = false;
};
