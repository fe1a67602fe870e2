// A flood of forged echo replies while the program pings (the service's case: a raw
// ICMP socket, as root): the loop goes on answering commands while the flood lasts.
// kestruned runs in a network namespace of the test's own, the flood on its loopback.
// Needs root, /dev/fuse and iproute2.

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>

#include "IcmpFlood.h"
#include "NetworkNamespace.h"
#include "WithEmulator.h"

namespace {

using namespace std::chrono_literals;

// Enough threads to outrun a loop that reads until its socket is empty; the flood ends
// by itself after the limit, so that such a loop still ends the test.
constexpr int kFloodThreads = 8;
constexpr auto kFloodLimit = 8s;
constexpr int kCommandsDuringTheFlood = 3;

class PingFloodTest : public e2e::WithEmulator<> {
 protected:
  std::string Errors() const { return home_->Errors("run"); }
};

// The replies carry the request's identifier and sequence, as from a host on its path,
// so they pass every filter the program can set; none carries its payload.
TEST_F(PingFloodTest, CommandsAreAnsweredWhileForgedEchoRepliesFloodThePing) {
  if (const auto why = emulator::NetworkNamespacesUnavailableReason()) GTEST_SKIP() << *why;
  emulator::NetworkNamespace space("kestrune-flood");
  // Nothing but the flood answers.
  space.SetSysctl("net/ipv4/icmp_echo_ignore_all", "1");
  Ctl().Plug({});
  {
    const emulator::NetworkNamespace::Entered inside(space);
    program_ = home_->Start("run", "kestruned");
  }
  ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << Errors();
  // The control socket is a file in the runtime folder, which no network namespace hides.
  EXPECT_EQ(home_->Start("ping", "kestruned", {}, {"ping", "127.0.0.1"})->WaitExit(e2e::kDeadline), 0)
      << home_->Errors("ping");

  std::unique_ptr<emulator::IcmpFlood> flood;
  {
    const emulator::NetworkNamespace::Entered inside(space);
    flood = std::make_unique<emulator::IcmpFlood>(AF_INET, kFloodThreads, kFloodLimit);
  }
  ASSERT_TRUE(flood->Ready());
  ASSERT_TRUE(e2e::WaitUntil([&] { return flood->Flooding(); })) << "the program sent no echo request";
  // One after the other: a loop that gets back from the socket only when the flood
  // happens to slacken answers a few of them at most before the flood ends.
  for (int command = 0; command < kCommandsDuringTheFlood; ++command) {
    EXPECT_EQ(home_->Start("status", "kestruned", {}, {"status"})->WaitExit(e2e::kDeadline), 0)
        << home_->Errors("status");
  }
  EXPECT_TRUE(flood->Flooding()) << "answered only after the flood, of " << flood->Sent() << " replies";
}

}  // namespace
