/*
 * Builds ICMP echo requests and decides whether a received packet answers one, working on byte
 * spans alone and keeping no state. AnswerToRequest strips the IPv4 header and verifies the
 * checksum for a raw IPv4 socket, then hands the bare message to the answer function of its
 * family. That function tries the echo reply first, then an error that quotes the request. Lengths
 * are tested before bytes are read, so a short packet ends in nullopt.
 */
#include "platform/linux/net/IcmpPackets.h"

#include <sys/socket.h>

#include <algorithm>

namespace platform::linux_backend {
namespace {

constexpr std::size_t kIcmpHeaderLength = 8;
constexpr std::size_t kIpv4MinimumHeaderLength = 20;
constexpr std::size_t kIpv6HeaderLength = 40;
constexpr std::uint8_t kIpv4ProtocolIcmp = 1;
constexpr std::uint8_t kIpv6NextHeaderIcmp = 58;

constexpr std::uint8_t kIcmpEchoReply = 0;
constexpr std::uint8_t kIcmpDestinationUnreachable = 3;
constexpr std::uint8_t kIcmpSourceQuench = 4;
constexpr std::uint8_t kIcmpRedirect = 5;
constexpr std::uint8_t kIcmpEchoRequest = 8;
constexpr std::uint8_t kIcmpTimeExceeded = 11;
constexpr std::uint8_t kIcmpParameterProblem = 12;

constexpr std::uint8_t kIcmp6DestinationUnreachable = 1;
constexpr std::uint8_t kIcmp6PacketTooBig = 2;
constexpr std::uint8_t kIcmp6TimeExceeded = 3;
constexpr std::uint8_t kIcmp6ParameterProblem = 4;
constexpr std::uint8_t kIcmp6EchoRequest = 128;
constexpr std::uint8_t kIcmp6EchoReply = 129;

using Bytes = std::span<const std::uint8_t>;

// Reads two bytes in network order: 0x12 0x34 gives 0x1234. The index is not checked, so callers
// must first make sure that at + 1 lies inside the span.
std::uint16_t Word(Bytes bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// A minimum length is enough here, because an error may quote no more than the request's first 8
// bytes. For the same reason the payload is not compared.
bool IsRequest(Bytes icmp, std::uint8_t requestType, EchoRequestId id) {
  return icmp.size() >= kIcmpHeaderLength && icmp[0] == requestType && icmp[1] == 0 && Word(icmp, 4) == id.identifier &&
         Word(icmp, 6) == id.sequence;
}

// The exact length is tested first: it keeps the reads and the payload comparison within bounds.
// With a 16-byte payload only a 24-byte message can match.
bool IsReply(Bytes icmp, std::uint8_t replyType, EchoRequestId id, Bytes payload) {
  if (icmp.size() != kIcmpHeaderLength + payload.size() || icmp[0] != replyType || icmp[1] != 0) return false;
  return Word(icmp, 4) == id.identifier && Word(icmp, 6) == id.sequence &&
         std::equal(payload.begin(), payload.end(), icmp.begin() + kIcmpHeaderLength);
}

// The ICMP message inside an IPv4 packet, or an empty span when the packet is not one.
Bytes Ipv4Payload(Bytes packet) {
  if (packet.size() < kIpv4MinimumHeaderLength || (packet[0] >> 4) != 4) return {};
  // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes, and 0x46
  // gives 24, with options.
  const std::size_t headerLength = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
  if (headerLength < kIpv4MinimumHeaderLength || packet.size() < headerLength || packet[9] != kIpv4ProtocolIcmp) {
    return {};
  }
  // The length field may promise more than is here when an error quotes only the start of a
  // request. A 44-byte request quoted as 28 bytes gives min(44, 28) = 28, which leaves 8 bytes of
  // ICMP, just enough for IsRequest. Bytes past the stated length are cut off.
  const std::size_t totalLength = std::min<std::size_t>(Word(packet, 2), packet.size());
  // Without this a length field smaller than the header would wrap the unsigned subtraction below.
  if (totalLength < headerLength) return {};
  return packet.subspan(headerLength, totalLength - headerLength);
}

// Types that are not errors give nullopt, an echo request among them, so a request heard back over
// loopback is not taken for an answer.
std::optional<EchoStatus> Ipv4ErrorStatus(std::uint8_t type) {
  switch (type) {
    case kIcmpDestinationUnreachable:
      return EchoStatus::Unreachable;
    case kIcmpTimeExceeded:
      return EchoStatus::TimeToLiveExceeded;
    case kIcmpSourceQuench:
    case kIcmpRedirect:
    case kIcmpParameterProblem:
      return EchoStatus::OtherStatus;
    default:
      return std::nullopt;
  }
}

std::optional<EchoStatus> Ipv6ErrorStatus(std::uint8_t type) {
  switch (type) {
    case kIcmp6DestinationUnreachable:
      return EchoStatus::Unreachable;
    case kIcmp6TimeExceeded:
      return EchoStatus::TimeToLiveExceeded;
    case kIcmp6PacketTooBig:
    case kIcmp6ParameterProblem:
      return EchoStatus::OtherStatus;
    default:
      return std::nullopt;
  }
}

std::optional<EchoStatus> Ipv4Answer(Bytes icmp, EchoRequestId id, Bytes payload) {
  if (icmp.size() < kIcmpHeaderLength) return std::nullopt;
  if (IsReply(icmp, kIcmpEchoReply, id, payload)) return EchoStatus::Reply;
  // The type alone proves nothing: the status counts only once the quoted packet turns out to be
  // this very request.
  const auto error = Ipv4ErrorStatus(icmp[0]);
  // An error quotes the IP header of the request and the first 8 bytes of its ICMP.
  if (error && IsRequest(Ipv4Payload(icmp.subspan(kIcmpHeaderLength)), kIcmpEchoRequest, id)) return error;
  return std::nullopt;
}

std::optional<EchoStatus> Ipv6Answer(Bytes icmp, EchoRequestId id, Bytes payload) {
  if (icmp.size() < kIcmpHeaderLength) return std::nullopt;
  if (IsReply(icmp, kIcmp6EchoReply, id, payload)) return EchoStatus::Reply;
  const auto error = Ipv6ErrorStatus(icmp[0]);
  // May be empty, as the message can end with its header; the length is therefore tested before
  // any quoted byte is read.
  const Bytes quoted = icmp.subspan(kIcmpHeaderLength);
  // The program's requests carry no extension header, so ICMPv6 follows the fixed one.
  if (error && quoted.size() >= kIpv6HeaderLength && (quoted[0] >> 4) == 6 && quoted[6] == kIpv6NextHeaderIcmp &&
      IsRequest(quoted.subspan(kIpv6HeaderLength), kIcmp6EchoRequest, id)) {
    return error;
  }
  return std::nullopt;
}

}  // namespace

// Carries gather in the upper 16 bits and are folded back until none is left. The bytes ff ff 00
// 01 sum to 0x10000, fold to 0x0001 and give 0xfffe. An empty span gives 0xffff.
std::uint16_t InternetChecksum(Bytes bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += Word(bytes, i);
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (bytes.size() % 2 != 0) sum += static_cast<std::uint32_t>(bytes.back()) << 8;
  while ((sum >> 16) != 0) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> EchoRequestPacket(int family, EchoRequestId id, Bytes payload) {
  // The vector starts zeroed, which sets the code and leaves the checksum field at 0.
  std::vector<std::uint8_t> packet(kIcmpHeaderLength + payload.size());
  packet[0] = family == AF_INET6 ? kIcmp6EchoRequest : kIcmpEchoRequest;
  packet[4] = static_cast<std::uint8_t>(id.identifier >> 8);
  packet[5] = static_cast<std::uint8_t>(id.identifier);
  packet[6] = static_cast<std::uint8_t>(id.sequence >> 8);
  packet[7] = static_cast<std::uint8_t>(id.sequence);
  std::copy(payload.begin(), payload.end(), packet.begin() + kIcmpHeaderLength);
  if (family != AF_INET6) {
    // Must come after the identifier, sequence and payload are in place, and while bytes 2 and 3
    // are still zero, since the sum covers the whole message.
    const std::uint16_t checksum = InternetChecksum(packet);
    packet[2] = static_cast<std::uint8_t>(checksum >> 8);
    packet[3] = static_cast<std::uint8_t>(checksum);
  }
  return packet;
}

std::optional<EchoStatus> AnswerToRequest(int family, IcmpSocketKind kind, Bytes packet, EchoRequestId id,
                                          Bytes payload) {
  if (family == AF_INET6) return Ipv6Answer(packet, id, payload);
  if (kind == IcmpSocketKind::Datagram) return Ipv4Answer(packet, id, payload);
  // From here on the packet came from a raw IPv4 socket, so the header and checksum are dealt with
  // before the common path.
  const Bytes icmp = Ipv4Payload(packet);
  if (icmp.empty() || InternetChecksum(icmp) != 0) return std::nullopt;
  return Ipv4Answer(icmp, id, payload);
}

}  // namespace platform::linux_backend
