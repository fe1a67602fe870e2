#pragma once

#include "platform/TextFiles.h"

namespace platform::linux_backend {

// The file is opened as the user named it and rewritten in place: a link is followed
// to its file, and a file that exists keeps its owner and mode (a new one gets 0666
// less the umask). A character the code page lacks is written as '?'.
class Windows1251TextFiles : public TextFiles {
 public:
  void WriteLines(const std::string& path, const std::vector<std::string>& lines) override;
};

}  // namespace platform::linux_backend
