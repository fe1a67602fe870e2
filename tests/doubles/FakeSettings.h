/*
 * Every file that Open() returns reads and writes one shared map, keyed by section and key, so a
 * test can seed values beforehand and inspect writes at once, with no save step. Autostart
 * requests are only recorded, and both paths are plain members a test may change.
 */
#pragma once

// The settings file, autostart and the executable's path, in memory.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Autostart.h"
#include "platform/ExecutablePath.h"
#include "platform/SettingsFile.h"

namespace fakes {

// One settings file whatever the path; names match as written, since the program
// always spells them the same way.
class FakeSettingsFiles : public platform::SettingsFiles {
 public:
  using Values = std::map<std::pair<std::string, std::string>, std::string>;

  std::string IniPath() const override { return path; }
  std::unique_ptr<platform::SettingsFile> Open(const std::string&) const override {
    return std::make_unique<File>(values);
  }

  std::string path = "/fake/KS.ini";
  // Mutable because Open() is const yet hands each File a writable reference to this map.
  mutable Values values;

 private:
  class File : public platform::SettingsFile {
   public:
    explicit File(Values& values) : values_(values) {}
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const override {
      const auto found = values_.find({section, key});
      // The default stands in only for a missing entry; a stored empty string comes back as empty.
      return found == values_.end() ? defaultValue : found->second;
    }
    void WriteString(const std::string& section, const std::string& key, const std::string& value) override {
      values_[{section, key}] = value;
    }

   private:
    // Borrowed from the FakeSettingsFiles that opened this file, which must outlive it.
    Values& values_;
  };
};

class FakeAutostart : public platform::Autostart {
 public:
  struct Call {
    std::string name;
    bool enable;
  };
  // Repeated requests are kept in order, so the last entry is the latest.
  void SetAutostart(const std::string& name, bool enable) override { calls.push_back({name, enable}); }
  std::vector<Call> calls;
};

class FakeExecutablePath : public platform::ExecutablePath {
 public:
  std::string Path() const override { return path; }
  std::string path = "/opt/kestrune/kestrune";
};

}  // namespace fakes
