#pragma once

// The socket the desktop's windows attach to the system service through: a Unix stream
// socket in the service's runtime directory, open to every local user, each peer checked
// by its credentials when it connects. Connections last as long as the window; frames
// go both ways (fronts/FrontWire.h). Everything on the loop with non-blocking sockets:
// what a front does not take at once is queued, up to a bound, and a front whose queue
// passes it, that sends a frame over its bound or that sends nothing sensible is
// dropped. The service never waits on a front.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/Subscription.h"
#include "fronts/FrontService.h"
#include "fronts/FrontWire.h"
#include "platform/EventLoop.h"
#include "platform/linux/files/Files.h"

namespace fronts {

class FrontSocketServer : public FrontConnections {
 public:
  // Why the user may not attach, or nothing when they may.
  using Admission = std::function<std::optional<std::string>(uid_t user)>;

  struct Limits {
    // A full state and a burst of changes behind it; a front that lets more pile up
    // has stopped reading.
    std::size_t maxQueuedBytes = 32u << 20;
    std::size_t maxFronts = 8;
  };

  // Listens at path, replacing a leftover socket of this user's (the caller holds the
  // single-instance lock).
  FrontSocketServer(platform::EventLoop& loop, std::string path, Admission admission, Limits limits);
  FrontSocketServer(platform::EventLoop& loop, std::string path, Admission admission)
      : FrontSocketServer(loop, std::move(path), std::move(admission), Limits{}) {}
  ~FrontSocketServer() override;
  FrontSocketServer(const FrontSocketServer&) = delete;
  FrontSocketServer& operator=(const FrontSocketServer&) = delete;

  // Who hears of the fronts; set before the loop runs.
  FrontService* service = nullptr;

  bool Listening() const { return listening_.valid(); }
  std::size_t Fronts() const { return fronts_.size(); }

  void Send(FrontId front, std::string frame) override;
  void Drop(FrontId front, const std::string& why) override;

 private:
  struct Front;
  void Accept();
  void Read(FrontId front);
  void Write(Front& front);
  void Watch(FrontId front, Front& connection);
  // Writes what it can of the refusal and closes; a peer that reads nothing loses it.
  void Refuse(platform::linux_backend::FileDescriptor socket, const std::string& why);

  platform::EventLoop& loop_;
  std::string path_;
  Admission admission_;
  Limits limits_;
  platform::linux_backend::FileDescriptor listening_;
  ino_t socketInode_ = 0;
  base::Subscription accepting_;
  std::map<FrontId, std::unique_ptr<Front>> fronts_;
  FrontId nextFront_ = 1;
};

// Who may attach to the service: root, the service's own user, and the users with an
// active session on a seat (logind's record), the users udev's uaccess gives the
// watchdog's node to. Why not, for anyone else.
std::optional<std::string> FrontAdmission(uid_t user);

}  // namespace fronts
