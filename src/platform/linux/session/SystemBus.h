#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <vector>

#include "base/Subscription.h"
#include "platform/linux/loop/SdEventLoop.h"

namespace platform::linux_backend {

// The program's one connection to the system bus, attached to the program's loop and
// shared by every client of the bus (logind's shutdown watch, the reboot request).
//
// A unit started early at boot runs before the bus does, and the bus daemon can go away
// and come back: while there is no connection it tries again, soon at first and then
// less and less often, down to once a minute, and it tells its watchers of each new
// connection. Nothing here waits on the bus: the connection is never flushed, not even
// at exit, since a hung daemon would hold the program there for good.
class SystemBus {
 public:
  explicit SystemBus(SdEventLoop& loop);
  ~SystemBus();
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  // The connection, or nullptr while there is none. A connection may still be in its
  // handshake: what is sent on it waits in its queue until the daemon answers.
  sd_bus* Connection() const { return bus_; }

  // onChange(bus) with each new connection, at once when there is one already, and
  // onChange(nullptr) when it is lost; a watcher lets go of what it holds on the old one
  // then.
  [[nodiscard]] base::Subscription WatchConnection(std::function<void(sd_bus* bus)> onChange);

 private:
  static int OnMessage(sd_bus_message* message, void* userdata, sd_bus_error* error);
  void Connect();
  void Lost();
  void TryAgainLater();
  void Tell(sd_bus* bus);

  SdEventLoop& loop_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* filter_ = nullptr;
  base::Subscription pending_;  // the next attempt, or the teardown of a lost connection
  EventLoop::Milliseconds retryDelay_;
  bool working_ = false;  // the daemon has spoken on this connection
  bool failureLogged_ = false;
  std::vector<std::weak_ptr<std::function<void(sd_bus*)>>> watchers_;
};

}  // namespace platform::linux_backend
