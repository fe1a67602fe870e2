#pragma once

#include "platform/TextFiles.h"

namespace platform::linux_backend {

// The file is written whole beside the name the user chose and renamed over it, so
// that it holds either the old content or the whole list, never a part: a link that
// can be trusted (FollowTrustedLinks) is followed to its file and any other refused as
// a file that cannot be created, a file that exists keeps its mode (a new one gets 0666
// less the umask), and anything but a regular file is refused. A character the code
// page lacks is written as '?'.
class Windows1251TextFiles : public TextFiles {
 public:
  void WriteLines(const std::string& path, const std::vector<std::string>& lines) override;
};

}  // namespace platform::linux_backend
