#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/RebootRecords.h"

namespace fakes {

// The reboot records in memory, by path, on a clock the test sets.
class FakeRebootRecords : public platform::RebootRecords {
 public:
  Seconds Now() const override { return now; }
  std::optional<std::vector<Seconds>> Read(const std::string& path) override {
    ++reads;
    if (unreadable) return std::nullopt;
    const auto found = files.find(path);
    return found == files.end() ? std::vector<Seconds>{} : found->second;
  }
  bool Write(const std::string& path, const std::vector<Seconds>& times) override {
    ++writes;
    files[path] = times;
    return true;
  }

  Seconds now = 1'700'000'000;
  bool unreadable = false;
  int reads = 0;
  int writes = 0;
  std::map<std::string, std::vector<Seconds>> files;
};

}  // namespace fakes
