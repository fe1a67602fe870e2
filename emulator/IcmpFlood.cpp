#include "IcmpFlood.h"

#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace emulator {
namespace {

constexpr unsigned kBatch = 64;
constexpr std::uint8_t kEchoRequest4 = 8, kEchoReply4 = 0, kEchoRequest6 = 128, kEchoReply6 = 129;
// How often the sniffer looks up from its socket to see whether it should end.
constexpr timeval kSniffPatience{0, 200'000};

int RawIcmpSocket(int family) {
  return socket(family, SOCK_RAW | SOCK_CLOEXEC, family == AF_INET6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
}

std::uint16_t Checksum(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    sum += static_cast<std::uint32_t>(bytes[i] << 8) | (i + 1 < bytes.size() ? bytes[i + 1] : 0u);
  }
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

IcmpFlood::IcmpFlood(int family, int threads, std::chrono::steady_clock::duration limit)
    : family_(family), threads_(threads), limit_(limit), fd_(RawIcmpSocket(family)) {
  if (fd_ < 0) return;
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &kSniffPatience, sizeof kSniffPatience);
  // The sniffer hears the requests alone, not the flood it makes.
  if (family_ == AF_INET6) {
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(kEchoRequest6, &filter);
    setsockopt(fd_, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
  } else {
    icmp_filter filter{~(1u << kEchoRequest4)};
    setsockopt(fd_, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  }
  sniffer_ = std::thread([this] { Sniff(); });
}

IcmpFlood::~IcmpFlood() {
  stop_ = true;
  if (sniffer_.joinable()) sniffer_.join();
  for (auto& sender : senders_) sender.join();
  if (fd_ >= 0) close(fd_);
}

void IcmpFlood::Sniff() {
  const std::uint8_t requestType = family_ == AF_INET6 ? kEchoRequest6 : kEchoRequest4;
  std::array<std::uint8_t, 2048> buffer;
  while (!stop_ && (requests_ == 0 || std::chrono::steady_clock::now() < end_)) {
    const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
    if (got <= 0) continue;
    // A raw IPv4 socket gives the IP header first, an IPv6 one the message alone.
    const std::size_t header = family_ == AF_INET6 ? 0 : static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
    if (static_cast<std::size_t>(got) < header + 8 || buffer[header] != requestType) continue;
    std::vector<std::uint8_t> reply(buffer.begin() + static_cast<long>(header), buffer.begin() + got);
    reply[0] = family_ == AF_INET6 ? kEchoReply6 : kEchoReply4;
    if (reply.size() > 8) reply.back() ^= 0xff;
    reply[2] = reply[3] = 0;
    // The kernel fills in an ICMPv6 checksum, which covers the addresses.
    if (family_ == AF_INET) {
      const std::uint16_t checksum = Checksum(reply);
      reply[2] = static_cast<std::uint8_t>(checksum >> 8);
      reply[3] = static_cast<std::uint8_t>(checksum);
    }
    {
      const std::lock_guard lock(mutex_);
      reply_ = std::move(reply);
    }
    ++generation_;
    if (requests_++ == 0) end_ = std::chrono::steady_clock::now() + limit_;
    if (!flooding_.exchange(true)) {
      for (int thread = 0; thread < threads_; ++thread) senders_.emplace_back([this] { Send(); });
    }
  }
}

std::vector<std::uint8_t> IcmpFlood::Reply() {
  const std::lock_guard lock(mutex_);
  return reply_;
}

// Each thread on a socket of its own, so that none waits for another's.
void IcmpFlood::Send() {
  const int fd = RawIcmpSocket(family_);
  if (fd < 0) return;
  // Nothing is read from it: what it hears is dropped at once.
  const int none = 0;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &none, sizeof none);
  sockaddr_storage to{};
  socklen_t toLength = 0;
  if (family_ == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(to);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    toLength = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(to);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    toLength = sizeof v4;
  }
  std::vector<std::uint8_t> reply;
  std::uint64_t generation = 0;
  iovec part{};
  std::array<mmsghdr, kBatch> batch{};
  for (auto& message : batch) {
    message.msg_hdr.msg_name = &to;
    message.msg_hdr.msg_namelen = toLength;
    message.msg_hdr.msg_iov = &part;
    message.msg_hdr.msg_iovlen = 1;
  }
  while (!stop_ && std::chrono::steady_clock::now() < end_) {
    if (const std::uint64_t latest = generation_; latest != generation) {
      generation = latest;
      reply = Reply();
      part = {reply.data(), reply.size()};
    }
    const int sent = sendmmsg(fd, batch.data(), kBatch, 0);
    if (sent > 0) sent_ += sent;
  }
  flooding_ = false;
  close(fd);
}

}  // namespace emulator
