#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/TextFiles.h"

namespace fakes {

// Text files in memory, by path; a path in refused is not created. While underWay, a
// save is left under way: its outcome is handed over by Finish.
class FakeTextFiles : public platform::TextFiles {
 public:
  platform::SaveProgress WriteLines(const std::string& path, const std::vector<std::string>& lines,
                                    Finished finished) override {
    if (underWay) {
      pending.push_back({path, lines, std::move(finished)});
      return platform::SaveProgress::kUnderWay;
    }
    if (path == refused) throw platform::TextFileError(path, "Permission denied");
    files[path] = lines;
    return platform::SaveProgress::kSaved;
  }
  // Ends the oldest save under way: refused when its path is refused.
  void Finish() {
    Pending save = std::move(pending.front());
    pending.erase(pending.begin());
    if (save.path == refused) {
      save.finished(platform::TextFileError(save.path, "Permission denied").what());
      return;
    }
    files[save.path] = save.lines;
    save.finished(std::nullopt);
  }

  struct Pending {
    std::string path;
    std::vector<std::string> lines;
    Finished finished;
  };
  std::map<std::string, std::vector<std::string>> files;
  std::string refused;
  bool underWay = false;
  std::vector<Pending> pending;
};

}  // namespace fakes
