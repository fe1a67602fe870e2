#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/TextFiles.h"

namespace fakes {

// Text files in memory, by path; a path in refused is not created.
class FakeTextFiles : public platform::TextFiles {
 public:
  void WriteLines(const std::string& path, const std::vector<std::string>& lines) override {
    if (path == refused) throw platform::TextFileError(path, "Permission denied");
    files[path] = lines;
  }
  std::map<std::string, std::vector<std::string>> files;
  std::string refused;
};

}  // namespace fakes
