#include "platform/linux/net/IcmpEchoClient.h"

#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Log.h"
#include "platform/linux/net/IcmpPackets.h"

namespace platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

constexpr std::size_t kPayloadLength = 16;
// Room for the longest reply the program accepts and any ICMP error about it.
constexpr std::size_t kReceiveBufferLength = 2048;
// Packets read per wake-up: a flood of forged replies must not keep the loop here, so
// after these it turns to its other sources, and comes back while the socket has more.
constexpr int kMaxPacketsPerWakeup = 16;
// Where an IPv6 error quotes the request's identifier and sequence: the ICMPv6 header,
// the quoted fixed header, then the request's own type, code and checksum.
constexpr std::uint32_t kIpv6QuotedIdOffset = 8 + 40 + 4;

int IcmpProtocol(int family) { return family == AF_INET6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP; }

// A raw socket hears every ICMP message the machine receives; the kernel keeps back
// all but the kinds that can answer a request, so that a busy machine wakes it less.
void KeepOnlyAnswers(int fd, int family) {
  if (family == AF_INET6) {
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    for (const int type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED,
                           ICMP6_PARAM_PROB}) {
      ICMP6_FILTER_SETPASS(type, &filter);
    }
    setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    return;
  }
  icmp_filter filter{};
  filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
                  (1u << ICMP_REDIRECT) | (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
  setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
}

// And of those, the kernel queues only the ones that name this echo's identifier and
// sequence: a reply carries them at its offset 4, an error in the request it quotes.
// Anyone on the network can send echo replies by the million; those for other requests
// then cost the program nothing, not even a wake-up. A socket that takes no filter
// still works: what comes is sorted on receive, a few packets per wake-up.
void KeepOnlyThisEcho(int fd, int family, EchoRequestId id) {
  const std::uint32_t word = (std::uint32_t{id.identifier} << 16) | id.sequence;
  std::vector<sock_filter> program;
  const auto add = [&program](std::uint16_t code, std::uint32_t k, std::uint8_t jt = 0, std::uint8_t jf = 0) {
    program.push_back(sock_filter{code, jt, jf, k});
  };
  // Each path ends in one of the two returns at the end; a load past the packet's end
  // drops it.
  if (family == AF_INET6) {
    // The socket hands over the ICMPv6 message alone.
    add(BPF_LD | BPF_B | BPF_ABS, 0);
    add(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_ECHO_REPLY, 0, 2);
    add(BPF_LD | BPF_W | BPF_ABS, 4);
    add(BPF_JMP | BPF_JA, 1);
    add(BPF_LD | BPF_W | BPF_ABS, kIpv6QuotedIdOffset);
  } else {
    // The IP header first, of its own length; an error quotes the request's IP header,
    // of its own length too.
    add(BPF_LDX | BPF_B | BPF_MSH, 0);
    add(BPF_LD | BPF_B | BPF_IND, 0);
    add(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 0, 2);
    add(BPF_LD | BPF_W | BPF_IND, 4);
    add(BPF_JMP | BPF_JA, 6);
    add(BPF_LD | BPF_B | BPF_IND, 8);
    add(BPF_ALU | BPF_AND | BPF_K, 0x0f);
    add(BPF_ALU | BPF_LSH | BPF_K, 2);
    add(BPF_ALU | BPF_ADD | BPF_X, 0);
    add(BPF_MISC | BPF_TAX, 0);
    add(BPF_LD | BPF_W | BPF_IND, 8 + 4);
  }
  add(BPF_JMP | BPF_JEQ | BPF_K, word, 0, 1);
  add(BPF_RET | BPF_K, std::numeric_limits<std::uint32_t>::max());
  add(BPF_RET | BPF_K, 0);
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
}

// A datagram ICMP socket's requests carry its local port as their identifier, put
// there by the kernel.
std::optional<std::uint16_t> DatagramIdentifier(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
}

std::uint32_t WholeMilliseconds(Clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms < 0) return 0;
  return static_cast<std::uint32_t>(std::min<long long>(ms, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// One echo, from resolving its host to its end. The handle owns it; every callback of
// its sources borrows it, and ends with Finish(), after which it may be gone.
struct IcmpEchoClient::Run {
  ~Run() {
    watch.Reset();
    if (fd >= 0) close(fd);
  }

  void Finish(const EchoResult& result) {
    const Done finished = std::move(done);
    resolving.Reset();
    resolveDeadline.Reset();
    replyTimer.Reset();
    watch.Reset();
    if (fd >= 0) close(fd);
    fd = -1;
    if (finished) finished(result);
  }

  void Receive() {
    std::array<std::uint8_t, kReceiveBufferLength> buffer;
    for (int packets = 0; packets < kMaxPacketsPerWakeup; ++packets) {
      const ssize_t received = recv(fd, buffer.data(), buffer.size(), 0);
      if (received < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) Finish({EchoStatus::OtherStatus, 0});
        return;
      }
      const auto packet = std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(received));
      const auto status = AnswerToRequest(family, kind, packet, id, payload);
      if (!status) continue;
      Finish({*status, *status == EchoStatus::Reply ? WholeMilliseconds(Clock::now() - sentAt) : 0});
      return;
    }
  }

  Done done;
  int fd = -1;
  int family = AF_INET;
  IcmpSocketKind kind = IcmpSocketKind::Datagram;
  EchoRequestId id;
  std::array<std::uint8_t, kPayloadLength> payload{};
  Clock::time_point sentAt;
  base::Subscription resolving;
  base::Subscription resolveDeadline;
  base::Subscription replyTimer;
  base::Subscription watch;
};

IcmpEchoClient::IcmpEchoClient(EventLoop& loop, Milliseconds resolveLimit)
    : loop_(loop),
      resolveLimit_(resolveLimit),
      resolver_(loop, kResolverThreads),
      random_(std::random_device{}()),
      rawIdentifier_(static_cast<std::uint16_t>(random_())) {}

int IcmpEchoClient::OpenSocket(int family, bool& raw) {
  const int datagram = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IcmpProtocol(family));
  if (datagram >= 0) {
    raw = false;
    return datagram;
  }
  const int datagramError = errno;
  const int rawSocket = socket(family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IcmpProtocol(family));
  if (rawSocket >= 0) {
    raw = true;
    KeepOnlyAnswers(rawSocket, family);
    return rawSocket;
  }
  const int rawError = errno;
  if (!noSocketLogged_) {
    noSocketLogged_ = true;
    const bool refused = (datagramError == EACCES || datagramError == EPERM) && (rawError == EACCES || rawError == EPERM);
    base::LogWarning(refused ? "ping: no ICMP socket may be opened: let this user's group ping in the sysctl "
                               "net.ipv4.ping_group_range, or give the program CAP_NET_RAW"
                             : std::string("ping: cannot open an ICMP socket: ") + std::strerror(rawError));
  }
  return -1;
}

base::Subscription IcmpEchoClient::Echo(const std::string& host, Milliseconds replyTimeout, Done done) {
  auto run = std::make_shared<Run>();
  run->done = std::move(done);
  Run* const echo = run.get();
  run->resolveDeadline = loop_.StartTimer(resolveLimit_, [echo] { echo->Finish({EchoStatus::Error, 0}); });
  run->resolving = resolver_.Resolve(host, [this, echo, replyTimeout](const std::optional<SocketAddress>& address) {
    if (!address) return echo->Finish({EchoStatus::Error, 0});
    echo->resolveDeadline.Reset();
    bool raw = false;
    echo->family = address->Family();
    echo->fd = OpenSocket(echo->family, raw);
    if (echo->fd < 0) return echo->Finish({EchoStatus::Error, 0});
    echo->kind = raw ? IcmpSocketKind::Raw : IcmpSocketKind::Datagram;
    echo->id = {rawIdentifier_, nextSequence_++};
    for (auto& byte : echo->payload) byte = static_cast<std::uint8_t>(random_());
    if (raw) KeepOnlyThisEcho(echo->fd, echo->family, echo->id);
    const auto packet = EchoRequestPacket(echo->family, echo->id, echo->payload);
    echo->sentAt = Clock::now();
    if (sendto(echo->fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&address->storage),
               address->length) != static_cast<ssize_t>(packet.size())) {
      return echo->Finish({EchoStatus::Error, 0});
    }
    if (!raw) {
      const auto identifier = DatagramIdentifier(echo->fd);
      if (!identifier) return echo->Finish({EchoStatus::Error, 0});
      echo->id.identifier = *identifier;
    }
    echo->watch = loop_.WatchDescriptor(echo->fd, kIoReadable, [echo](unsigned) { echo->Receive(); });
    echo->replyTimer = loop_.StartTimer(replyTimeout, [echo] { echo->Finish({EchoStatus::TimedOut, 0}); });
  });
  return base::Subscription(std::move(run));
}

}  // namespace platform::linux_backend
