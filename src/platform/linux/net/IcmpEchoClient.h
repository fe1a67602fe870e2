#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>

#include "platform/EventLoop.h"
#include "platform/IcmpEcho.h"
#include "platform/linux/net/HostResolver.h"

namespace platform::linux_backend {

// ICMP echo over Linux's own sockets, watched on the loop: an unprivileged datagram
// ICMP socket where net.ipv4.ping_group_range takes the user's group, else a raw one
// (root or CAP_NET_RAW). Each echo resolves its host on the resolver's threads, opens
// its own socket, sends one request and waits for the reply with a watch and a timer.
class IcmpEchoClient : public IcmpEcho {
 public:
  static constexpr std::chrono::seconds kResolveLimit{15};
  static constexpr std::size_t kResolverThreads = 4;

  // A name not resolved within resolveLimit ends the echo with Error.
  explicit IcmpEchoClient(EventLoop& loop, Milliseconds resolveLimit = kResolveLimit);

  base::Subscription Echo(const std::string& host, Milliseconds replyTimeout, Done done) override;

 private:
  struct Run;

  // A socket for the family, datagram first; -1, logged once for the program, when
  // neither kind may be opened.
  int OpenSocket(int family, bool& raw);

  EventLoop& loop_;
  Milliseconds resolveLimit_;
  HostResolver resolver_;
  std::mt19937_64 random_;
  // A raw socket sees every ICMP message of the machine: its requests carry this
  // identifier and a sequence of their own. A datagram socket's identifier is its port.
  std::uint16_t rawIdentifier_;
  std::uint16_t nextSequence_ = 0;
  bool noSocketLogged_ = false;
};

}  // namespace platform::linux_backend
