#include "platform/linux/net/IcmpPackets.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::EchoStatus;
using platform::linux_backend::AnswerToRequest;
using platform::linux_backend::EchoRequestId;
using platform::linux_backend::EchoRequestPacket;
using platform::linux_backend::IcmpSocketKind;
using platform::linux_backend::InternetChecksum;
using Bytes = std::vector<std::uint8_t>;

const EchoRequestId kId{0x1234, 7};
const Bytes kPayload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void SetChecksum(Bytes& icmp) {
  icmp[2] = icmp[3] = 0;
  const std::uint16_t checksum = InternetChecksum(icmp);
  icmp[2] = static_cast<std::uint8_t>(checksum >> 8);
  icmp[3] = static_cast<std::uint8_t>(checksum);
}

Bytes Ipv4Reply() {
  Bytes reply = EchoRequestPacket(AF_INET, kId, kPayload);
  reply[0] = 0;
  SetChecksum(reply);
  return reply;
}

Bytes Ipv6Reply() {
  Bytes reply = EchoRequestPacket(AF_INET6, kId, kPayload);
  reply[0] = 129;
  return reply;
}

// An IPv4 header in front of the ICMP message, as a raw socket hands it over.
Bytes WithIpv4Header(const Bytes& icmp) {
  Bytes packet = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, 1, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
  const auto total = static_cast<std::uint16_t>(packet.size() + icmp.size());
  packet[2] = static_cast<std::uint8_t>(total >> 8);
  packet[3] = static_cast<std::uint8_t>(total);
  packet.insert(packet.end(), icmp.begin(), icmp.end());
  return packet;
}

// An ICMPv4 error of that type quoting the request's IP header and its first 8 bytes.
Bytes Ipv4Error(std::uint8_t type, EchoRequestId quoted) {
  Bytes request = EchoRequestPacket(AF_INET, quoted, kPayload);
  request.resize(8);
  Bytes error = {type, 1, 0, 0, 0, 0, 0, 0};
  const Bytes inner = WithIpv4Header(request);
  error.insert(error.end(), inner.begin(), inner.end());
  SetChecksum(error);
  return error;
}

Bytes Ipv6Error(std::uint8_t type, EchoRequestId quoted) {
  Bytes error = {type, 0, 0, 0, 0, 0, 0, 0};
  Bytes header(40, 0);
  header[0] = 0x60;
  header[6] = 58;
  error.insert(error.end(), header.begin(), header.end());
  const Bytes request = EchoRequestPacket(AF_INET6, quoted, kPayload);
  error.insert(error.end(), request.begin(), request.end());
  return error;
}

TEST(IcmpPacketsTest, TheChecksumOfAMessageCarryingItsOwnIsZero) {
  // The worked example of RFC 1071: the sum of these words is 0xddf2.
  EXPECT_EQ(InternetChecksum(Bytes{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}), 0x220d);
  EXPECT_EQ(InternetChecksum(EchoRequestPacket(AF_INET, kId, kPayload)), 0);
  // An odd length pads the last byte with a zero.
  EXPECT_EQ(InternetChecksum(Bytes{0x01}), 0xfeff);
}

TEST(IcmpPacketsTest, TheRequestCarriesItsTypeIdentifierSequenceAndPayload) {
  const Bytes v4 = EchoRequestPacket(AF_INET, kId, kPayload);
  ASSERT_EQ(v4.size(), 8 + kPayload.size());
  EXPECT_EQ(Bytes(v4.begin(), v4.begin() + 8), (Bytes{8, 0, v4[2], v4[3], 0x12, 0x34, 0, 7}));
  EXPECT_EQ(Bytes(v4.begin() + 8, v4.end()), kPayload);
  const Bytes v6 = EchoRequestPacket(AF_INET6, kId, kPayload);
  // The kernel fills in ICMPv6's checksum, which covers the addresses.
  EXPECT_EQ(Bytes(v6.begin(), v6.begin() + 8), (Bytes{128, 0, 0, 0, 0x12, 0x34, 0, 7}));
}

struct AnswerCase {
  const char* name;
  int family;
  IcmpSocketKind kind;
  std::function<Bytes()> packet;
  std::optional<EchoStatus> answer;
};

class IcmpAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(IcmpAnswerTest, CountsOnlyWhatAnswersThisRequest) {
  const Bytes packet = GetParam().packet();
  EXPECT_EQ(AnswerToRequest(GetParam().family, GetParam().kind, packet, kId, kPayload), GetParam().answer);
}

Bytes Changed(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

Bytes Resealed(Bytes bytes) {
  SetChecksum(bytes);
  return bytes;
}

const auto kRaw = IcmpSocketKind::Raw;
const auto kDatagram = IcmpSocketKind::Datagram;

INSTANTIATE_TEST_SUITE_P(
    Packets, IcmpAnswerTest,
    ::testing::Values(
        AnswerCase{"RawReply", AF_INET, kRaw, [] { return WithIpv4Header(Ipv4Reply()); }, EchoStatus::Reply},
        AnswerCase{"DatagramReply", AF_INET, kDatagram, [] { return Ipv4Reply(); }, EchoStatus::Reply},
        AnswerCase{"RawOtherIdentifier", AF_INET, kRaw,
                   [] { return WithIpv4Header(Resealed(Changed(Ipv4Reply(), 5, 0x35))); }, std::nullopt},
        AnswerCase{"RawOtherSequence", AF_INET, kRaw,
                   [] { return WithIpv4Header(Resealed(Changed(Ipv4Reply(), 7, 8))); }, std::nullopt},
        AnswerCase{"DatagramOtherSequence", AF_INET, kDatagram, [] { return Resealed(Changed(Ipv4Reply(), 7, 6)); },
                   std::nullopt},
        AnswerCase{"RawOtherPayload", AF_INET, kRaw,
                   [] { return WithIpv4Header(Resealed(Changed(Ipv4Reply(), 8, 0xff))); }, std::nullopt},
        AnswerCase{"RawShorterPayload", AF_INET, kRaw,
                   [] {
                     Bytes reply = Ipv4Reply();
                     reply.pop_back();
                     return WithIpv4Header(Resealed(reply));
                   },
                   std::nullopt},
        AnswerCase{"RawBadChecksum", AF_INET, kRaw, [] { return WithIpv4Header(Changed(Ipv4Reply(), 3, 0)); },
                   std::nullopt},
        // A datagram socket's messages were checked by the kernel already.
        AnswerCase{"DatagramChecksumNotRechecked", AF_INET, kDatagram, [] { return Changed(Ipv4Reply(), 3, 0); },
                   EchoStatus::Reply},
        AnswerCase{"RawOwnRequestOnLoopback", AF_INET, kRaw,
                   [] { return WithIpv4Header(EchoRequestPacket(AF_INET, kId, kPayload)); }, std::nullopt},
        AnswerCase{"RawTruncatedHeader", AF_INET, kRaw, [] { return Bytes{0x45, 0, 0, 20}; }, std::nullopt},
        AnswerCase{"RawNotIcmp", AF_INET, kRaw, [] { return Changed(WithIpv4Header(Ipv4Reply()), 9, 17); },
                   std::nullopt},
        AnswerCase{"Empty", AF_INET, kDatagram, [] { return Bytes{}; }, std::nullopt},
        AnswerCase{"RawUnreachable", AF_INET, kRaw, [] { return WithIpv4Header(Ipv4Error(3, kId)); },
                   EchoStatus::Unreachable},
        AnswerCase{"RawTimeExceeded", AF_INET, kRaw, [] { return WithIpv4Header(Ipv4Error(11, kId)); },
                   EchoStatus::TimeToLiveExceeded},
        AnswerCase{"RawParameterProblem", AF_INET, kRaw, [] { return WithIpv4Header(Ipv4Error(12, kId)); },
                   EchoStatus::OtherStatus},
        AnswerCase{"RawUnreachableForAnotherRequest", AF_INET, kRaw,
                   [] { return WithIpv4Header(Ipv4Error(3, {0x1234, 8})); }, std::nullopt},
        AnswerCase{"Ipv6Reply", AF_INET6, kRaw, [] { return Ipv6Reply(); }, EchoStatus::Reply},
        AnswerCase{"Ipv6DatagramReply", AF_INET6, kDatagram, [] { return Ipv6Reply(); }, EchoStatus::Reply},
        AnswerCase{"Ipv6OtherIdentifier", AF_INET6, kRaw, [] { return Changed(Ipv6Reply(), 4, 0); }, std::nullopt},
        AnswerCase{"Ipv6OtherSequence", AF_INET6, kRaw, [] { return Changed(Ipv6Reply(), 7, 9); }, std::nullopt},
        AnswerCase{"Ipv6OwnRequest", AF_INET6, kRaw, [] { return EchoRequestPacket(AF_INET6, kId, kPayload); },
                   std::nullopt},
        AnswerCase{"Ipv6Unreachable", AF_INET6, kRaw, [] { return Ipv6Error(1, kId); }, EchoStatus::Unreachable},
        AnswerCase{"Ipv6TimeExceeded", AF_INET6, kRaw, [] { return Ipv6Error(3, kId); },
                   EchoStatus::TimeToLiveExceeded},
        AnswerCase{"Ipv6UnreachableForAnotherRequest", AF_INET6, kRaw, [] { return Ipv6Error(1, {0x4321, 7}); },
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
