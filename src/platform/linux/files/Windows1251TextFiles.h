#pragma once

#include <chrono>
#include <memory>

#include "platform/EventLoop.h"
#include "platform/TextFiles.h"

namespace platform::linux_backend {

// How long a save's caller waits for its outcome: a list of reset records is written
// well within it on a calm disk, and a heartbeat that late is still on time.
inline constexpr std::chrono::milliseconds kSaveOutcomeWait{50};

// The file is written whole beside the name the user chose and renamed over it, so
// that it holds either the old content or the whole list, never a part: a link that
// can be trusted (FollowTrustedLinks) is followed to its file and any other refused as
// a file that cannot be created, a file that exists keeps its mode (a new one gets 0666
// less the umask), and anything but a regular file is refused. A character the code
// page lacks is written as '?'.
//
// All of it runs on the saves' file worker (FileWorker::ForSaves), one save after the
// other, so that a folder on a mount that stops answering holds that worker in the
// kernel, never the loop.
class Windows1251TextFiles : public TextFiles {
 public:
  explicit Windows1251TextFiles(platform::EventLoop& loop, std::chrono::milliseconds outcomeWait = kSaveOutcomeWait);
  ~Windows1251TextFiles() override;
  Windows1251TextFiles(const Windows1251TextFiles&) = delete;
  Windows1251TextFiles& operator=(const Windows1251TextFiles&) = delete;

  SaveProgress WriteLines(const std::string& path, const std::vector<std::string>& lines,
                          Finished finished) override;

 private:
  class LateOutcomes;
  std::shared_ptr<LateOutcomes> lateOutcomes_;
  std::chrono::milliseconds outcomeWait_;
};

}  // namespace platform::linux_backend
