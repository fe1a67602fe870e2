#pragma once

// ICMP and ICMPv6 echo packets as bytes: the request the program sends, and whether a
// received packet answers it. No socket here, so that every case can be tried.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/IcmpEcho.h"

namespace platform::linux_backend {

// What a socket hands over on receive: a raw IPv4 socket gives the IP header first and
// leaves the ICMP checksum unchecked; a datagram socket, and any ICMPv6 socket, give
// the ICMP message alone with its checksum checked by the kernel.
enum class IcmpSocketKind { Datagram, Raw };

struct EchoRequestId {
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
};

// The 16-bit ones' complement of the ones' complement sum, as ICMP uses it. Over a
// message that carries its correct checksum it gives 0.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes);

// An echo request (ICMPv4 type 8, or ICMPv6 type 128) carrying the payload. The ICMPv4
// checksum is filled in; for ICMPv6 the kernel fills it in, as it covers the addresses.
std::vector<std::uint8_t> EchoRequestPacket(int family, EchoRequestId id, std::span<const std::uint8_t> payload);

// What the received packet says about the request: Reply for its echo reply (the
// identifier, the sequence and the payload all the request's own), Unreachable,
// TimeToLiveExceeded or OtherStatus for an ICMP error about it; nullopt for anything
// else, which is no answer to this request (another request's reply, a corrupt or
// short packet, the request itself seen on loopback).
std::optional<EchoStatus> AnswerToRequest(int family, IcmpSocketKind kind, std::span<const std::uint8_t> packet,
                                          EchoRequestId id, std::span<const std::uint8_t> payload);

}  // namespace platform::linux_backend
