#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Subscription.h"
#include "platform/EventLoop.h"

namespace platform::linux_backend {

// One address a name resolved to, ready for sendto().
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int Family() const { return storage.ss_family; }
};

// Host names resolved off the loop's thread: getaddrinfo() can take seconds, or hang
// on a resolver that never answers. Each name is resolved on a thread of its own,
// which posts its result back to the loop and is never waited for: a thread still
// stuck in getaddrinfo() when the program ends holds nothing of the program's but a
// shared mailbox, and its result goes nowhere. At most maxThreads resolutions run at
// once, so that a resolver that hangs for good cannot pile up threads without end.
class HostResolver {
 public:
  using Resolved = std::function<void(const std::optional<SocketAddress>& address)>;

  HostResolver(EventLoop& loop, std::size_t maxThreads);
  // Results still to come, or posted and not yet run, are dropped.
  ~HostResolver();
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;

  // The first address of host (IPv4 or IPv6, in the order getaddrinfo() prefers), or
  // nullopt when it has none, on the loop's thread and never from within this call.
  // Without a free thread the answer is nullopt at once. Destroying the handle drops
  // the result.
  [[nodiscard]] base::Subscription Resolve(const std::string& host, Resolved onResolved);

 private:
  struct Mailbox;

  EventLoop& loop_;
  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace platform::linux_backend
