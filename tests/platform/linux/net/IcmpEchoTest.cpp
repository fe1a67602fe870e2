// ICMP echo over real sockets, each test in network namespaces of its own: loopback
// answering, a host that does not answer, a name that never resolves (with no route
// out, so no query leaves), forged replies that must not count, and a flood of them
// that must not hold the loop.

#include "platform/linux/net/IcmpEchoClient.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "IcmpFlood.h"
#include "NetworkNamespace.h"
#include "platform/linux/net/HostResolver.h"
#include "platform/linux/net/IcmpPackets.h"
#include "platform/linux/loop/SdEventLoop.h"

namespace {

using namespace std::chrono_literals;
using emulator::NetworkNamespace;
using platform::EchoResult;
using platform::EchoStatus;
using platform::linux_backend::HostResolver;
using platform::linux_backend::IcmpEchoClient;
using platform::linux_backend::InternetChecksum;
using platform::linux_backend::SdEventLoop;
using platform::linux_backend::SocketAddress;
using Clock = std::chrono::steady_clock;

constexpr auto kTestDeadline = 10s;
constexpr auto kShortReplyTimeout = 300ms;
constexpr uid_t kNobody = 65534;

// Which socket the client gets: the namespace lets every group ping, or none (root
// then falls back on a raw socket).
enum class SocketKind { Datagram, Raw };

const char* PingGroupRange(SocketKind kind) { return kind == SocketKind::Datagram ? "0 2147483647" : "1 0"; }

class NamespacedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = emulator::NetworkNamespacesUnavailableReason()) GTEST_SKIP() << *why;
    near_ = std::make_unique<NetworkNamespace>("kestrune-near");
    inside_ = std::make_unique<NetworkNamespace::Entered>(*near_);
    loop_ = std::make_unique<SdEventLoop>();
    client_ = std::make_unique<IcmpEchoClient>(*loop_);
  }
  void TearDown() override {
    client_.reset();
    loop_.reset();
    inside_.reset();
  }

  // One echo, the loop turned until it ends (or the test's deadline passes).
  std::optional<EchoResult> EchoOnce(const std::string& host, std::chrono::milliseconds replyTimeout) {
    std::optional<EchoResult> result;
    const auto started = Clock::now();
    const base::Subscription echo = client_->Echo(host, replyTimeout, [&](const EchoResult& ended) {
      result = ended;
      loop_->Terminate(0);
    });
    const base::Subscription deadline = loop_->StartTimer(kTestDeadline, [this] { loop_->Terminate(1); });
    loop_->Run();
    took_ = Clock::now() - started;
    return result;
  }

  std::unique_ptr<NetworkNamespace> near_;
  std::unique_ptr<NetworkNamespace::Entered> inside_;
  std::unique_ptr<SdEventLoop> loop_;
  std::unique_ptr<IcmpEchoClient> client_;
  Clock::duration took_{};
};

struct LoopbackCase {
  const char* name;
  const char* host;
  SocketKind kind;
};

class IcmpLoopbackTest : public NamespacedTest, public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(IcmpLoopbackTest, AnswersWithTheRoundTripInWholeMilliseconds) {
  near_->SetSysctl("net/ipv4/ping_group_range", PingGroupRange(GetParam().kind));
  const auto result = EchoOnce(GetParam().host, 999ms);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, EchoStatus::Reply);
  EXPECT_LE(std::chrono::milliseconds(result->roundTripMs), std::chrono::duration_cast<std::chrono::milliseconds>(took_));
}

INSTANTIATE_TEST_SUITE_P(Hosts, IcmpLoopbackTest,
                         ::testing::Values(LoopbackCase{"Ipv4Datagram", "127.0.0.1", SocketKind::Datagram},
                                           LoopbackCase{"Ipv4Raw", "127.0.0.1", SocketKind::Raw},
                                           LoopbackCase{"Ipv6Datagram", "::1", SocketKind::Datagram},
                                           LoopbackCase{"Ipv6Raw", "::1", SocketKind::Raw},
                                           LoopbackCase{"NameDatagram", "localhost", SocketKind::Datagram},
                                           LoopbackCase{"NameRaw", "localhost", SocketKind::Raw}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NamespacedTest, AHostThatDoesNotAnswerTimesOutAfterTheWait) {
  NetworkNamespace far("kestrune-far");
  emulator::LinkNamespaces(*near_, "192.0.2.1/24", far, "192.0.2.2/24");
  far.SetSysctl("net/ipv4/icmp_echo_ignore_all", "1");
  const auto result = EchoOnce("192.0.2.2", 999ms);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, EchoStatus::TimedOut);
  EXPECT_GE(took_, 999ms);
}

// The far side routes the network nowhere and says so: its error quotes the request,
// and on a raw socket ends the echo at once with that status.
TEST_F(NamespacedTest, ARoutersUnreachableAnswerToTheRequestEndsTheEchoWithItsStatus) {
  near_->SetSysctl("net/ipv4/ping_group_range", PingGroupRange(SocketKind::Raw));
  NetworkNamespace far("kestrune-far");
  emulator::LinkNamespaces(*near_, "192.0.2.1/24", far, "192.0.2.2/24");
  near_->Ip({"route", "add", "198.51.100.0/24", "via", "192.0.2.2"});
  far.SetSysctl("net/ipv4/ip_forward", "1");
  far.Ip({"route", "add", "unreachable", "198.51.100.0/24"});
  const auto result = EchoOnce("198.51.100.1", 999ms);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, EchoStatus::Unreachable);
}

TEST_F(NamespacedTest, ANameThatNeverResolvesIsAnErrorWithoutWaitingForAReply) {
  // The namespace has no route out: whatever resolver the machine names, no query
  // leaves it.
  const auto result = EchoOnce("kestrune-test.invalid", 999ms);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, EchoStatus::Error);
}

TEST_F(NamespacedTest, WithoutAnyIcmpSocketTheEchoIsAnError) {
  // No group may ping, and a user without CAP_NET_RAW may open no raw socket.
  near_->SetSysctl("net/ipv4/ping_group_range", "1 0");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    SdEventLoop loop;
    IcmpEchoClient client(loop);
    std::optional<EchoResult> result;
    const auto echo = client.Echo("127.0.0.1", 999ms, [&](const EchoResult& ended) {
      result = ended;
      loop.Terminate(0);
    });
    loop.Run();
    _exit(result && result->status == EchoStatus::Error ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- forged replies

enum class Forgery { None, OtherIdentifier, OtherSequence, OtherPayload, BadChecksum };

struct ForgeryCase {
  const char* name;
  Forgery forgery;
  SocketKind kind;
  EchoStatus expected;
};

// Answers every echo request it sees on loopback itself, the kernel's own answers
// turned off, with a reply forged as asked.
class Responder {
 public:
  Responder(SdEventLoop& loop, Forgery forgery)
      : fd_(socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP)), forgery_(forgery) {
    if (fd_ >= 0) watch_ = loop.WatchDescriptor(fd_, platform::kIoReadable, [this](unsigned) { Answer(); });
  }
  ~Responder() {
    watch_.Reset();
    if (fd_ >= 0) close(fd_);
  }
  bool Ready() const { return fd_ >= 0; }
  int Answered() const { return answered_; }

 private:
  void Answer() {
    std::array<std::uint8_t, 2048> buffer;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    for (;;) {
      const ssize_t got = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got <= 0) return;
      const std::size_t header = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
      if (static_cast<std::size_t>(got) < header + 8 || buffer[header] != 8) continue;
      std::vector<std::uint8_t> reply(buffer.begin() + static_cast<long>(header), buffer.begin() + got);
      reply[0] = 0;
      reply[2] = reply[3] = 0;
      if (forgery_ == Forgery::OtherIdentifier) reply[5] ^= 0x01;
      if (forgery_ == Forgery::OtherSequence) reply[7] ^= 0x01;
      if (forgery_ == Forgery::OtherPayload) reply.back() ^= 0xff;
      const std::uint16_t checksum = InternetChecksum(reply);
      reply[2] = static_cast<std::uint8_t>(checksum >> 8);
      reply[3] = static_cast<std::uint8_t>(checksum);
      if (forgery_ == Forgery::BadChecksum) reply[3] ^= 0x01;
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
      ++answered_;
    }
  }

  int fd_;
  Forgery forgery_;
  int answered_ = 0;
  base::Subscription watch_;
};

class IcmpForgedReplyTest : public NamespacedTest, public ::testing::WithParamInterface<ForgeryCase> {};

TEST_P(IcmpForgedReplyTest, AReplyToAnotherRequestDoesNotCount) {
  near_->SetSysctl("net/ipv4/ping_group_range", PingGroupRange(GetParam().kind));
  near_->SetSysctl("net/ipv4/icmp_echo_ignore_all", "1");
  Responder responder(*loop_, GetParam().forgery);
  ASSERT_TRUE(responder.Ready());
  const auto result = EchoOnce("127.0.0.1", kShortReplyTimeout);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, GetParam().expected);
  EXPECT_EQ(responder.Answered(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, IcmpForgedReplyTest,
    ::testing::Values(
        ForgeryCase{"GenuineDatagram", Forgery::None, SocketKind::Datagram, EchoStatus::Reply},
        ForgeryCase{"GenuineRaw", Forgery::None, SocketKind::Raw, EchoStatus::Reply},
        ForgeryCase{"OtherIdentifierDatagram", Forgery::OtherIdentifier, SocketKind::Datagram, EchoStatus::TimedOut},
        ForgeryCase{"OtherIdentifierRaw", Forgery::OtherIdentifier, SocketKind::Raw, EchoStatus::TimedOut},
        ForgeryCase{"OtherSequenceDatagram", Forgery::OtherSequence, SocketKind::Datagram, EchoStatus::TimedOut},
        ForgeryCase{"OtherSequenceRaw", Forgery::OtherSequence, SocketKind::Raw, EchoStatus::TimedOut},
        ForgeryCase{"OtherPayloadDatagram", Forgery::OtherPayload, SocketKind::Datagram, EchoStatus::TimedOut},
        ForgeryCase{"OtherPayloadRaw", Forgery::OtherPayload, SocketKind::Raw, EchoStatus::TimedOut},
        ForgeryCase{"BadChecksumDatagram", Forgery::BadChecksum, SocketKind::Datagram, EchoStatus::TimedOut},
        ForgeryCase{"BadChecksumRaw", Forgery::BadChecksum, SocketKind::Raw, EchoStatus::TimedOut}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a flood of forged replies

constexpr int kFloodThreads = 8;
// Long enough that a loop held by the flood is seen held; the flood ends by itself
// then, so that such a loop still ends the test.
constexpr auto kFloodLimit = 5s;

struct FloodCase {
  const char* name;
  const char* host;
  SocketKind kind;
};

class IcmpFloodTest : public NamespacedTest, public ::testing::WithParamInterface<FloodCase> {};

// Replies that pass every filter the kernel can apply, as fast as it takes them: the
// echo still times out on its own time, while the flood goes on, so the loop came back
// from its socket to its timers.
TEST_P(IcmpFloodTest, ForgedRepliesWithoutEndDoNotHoldTheLoop) {
  near_->SetSysctl("net/ipv4/ping_group_range", PingGroupRange(GetParam().kind));
  near_->SetSysctl("net/ipv4/icmp_echo_ignore_all", "1");
  near_->SetSysctl("net/ipv6/icmp/echo_ignore_all", "1");
  emulator::IcmpFlood flooder(std::string(GetParam().host).find(':') != std::string::npos ? AF_INET6 : AF_INET,
                             kFloodThreads, kFloodLimit);
  ASSERT_TRUE(flooder.Ready());
  bool floodWentOn = false;
  std::optional<EchoResult> result;
  const base::Subscription echo = client_->Echo(GetParam().host, kShortReplyTimeout, [&](const EchoResult& ended) {
    result = ended;
    floodWentOn = flooder.Flooding();
    loop_->Terminate(0);
  });
  const base::Subscription deadline = loop_->StartTimer(kTestDeadline, [this] { loop_->Terminate(1); });
  loop_->Run();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, EchoStatus::TimedOut);
  EXPECT_TRUE(floodWentOn) << "the echo ended only after the flood, of " << flooder.Sent() << " replies";
}

INSTANTIATE_TEST_SUITE_P(Sockets, IcmpFloodTest,
                         ::testing::Values(FloodCase{"Ipv4Datagram", "127.0.0.1", SocketKind::Datagram},
                                           FloodCase{"Ipv4Raw", "127.0.0.1", SocketKind::Raw},
                                           FloodCase{"Ipv6Raw", "::1", SocketKind::Raw}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the resolver's threads

class HostResolverTest : public ::testing::Test {
 protected:
  // Turns the loop for a while, so that any late result has had its chance to come.
  void RunFor(std::chrono::milliseconds time) {
    const base::Subscription stop = loop_.StartTimer(time, [this] { loop_.Terminate(0); });
    loop_.Run();
  }

  SdEventLoop loop_;
};

TEST_F(HostResolverTest, AddressesResolveToTheirFamilyOnTheLoopsThread) {
  HostResolver resolver(loop_, 2);
  std::optional<SocketAddress> v4;
  std::optional<SocketAddress> v6;
  int answers = 0;
  const auto thread = std::this_thread::get_id();
  bool onLoopThread = true;
  const auto count = [&](std::optional<SocketAddress>& into) {
    return [&](const std::optional<SocketAddress>& address) {
      into = address;
      onLoopThread &= std::this_thread::get_id() == thread;
      if (++answers == 2) loop_.Terminate(0);
    };
  };
  const auto first = resolver.Resolve("127.0.0.1", count(v4));
  const auto second = resolver.Resolve("::1", count(v6));
  const base::Subscription deadline = loop_.StartTimer(kTestDeadline, [this] { loop_.Terminate(1); });
  EXPECT_EQ(loop_.Run(), 0);
  ASSERT_TRUE(v4 && v6);
  EXPECT_EQ(v4->Family(), AF_INET);
  EXPECT_EQ(v6->Family(), AF_INET6);
  EXPECT_TRUE(onLoopThread);
}

TEST_F(HostResolverTest, AResultWhoseRequesterHasGoneIsDropped) {
  HostResolver resolver(loop_, 2);
  bool called = false;
  base::Subscription request = resolver.Resolve("127.0.0.1", [&](const auto&) { called = true; });
  request.Reset();
  RunFor(200ms);
  EXPECT_FALSE(called);
}

TEST_F(HostResolverTest, WithoutAFreeThreadTheNameIsNotResolvedAndNothingWaits) {
  HostResolver resolver(loop_, 0);
  std::optional<std::optional<SocketAddress>> answer;
  const auto request = resolver.Resolve("127.0.0.1", [&](const std::optional<SocketAddress>& address) {
    answer = address;
    loop_.Terminate(0);
  });
  // Never from within the call itself.
  EXPECT_FALSE(answer.has_value());
  const base::Subscription deadline = loop_.StartTimer(kTestDeadline, [this] { loop_.Terminate(1); });
  EXPECT_EQ(loop_.Run(), 0);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
}

TEST_F(HostResolverTest, AResolverThatGoesFirstDropsTheResultsStillToCome) {
  bool called = false;
  base::Subscription request;
  {
    HostResolver resolver(loop_, 2);
    request = resolver.Resolve("localhost", [&](const auto&) { called = true; });
  }
  RunFor(200ms);
  EXPECT_FALSE(called);
}

}  // namespace
