// The ping monitor's cycle over the real echo client and event loop, in network
// namespaces of the test's own: the lines it lists for loopback, for a host that does
// not answer and for a name that never resolves.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "FakeProgram.h"
#include "NetworkNamespace.h"
#include "platform/linux/net/IcmpEchoClient.h"
#include "platform/linux/loop/SdEventLoop.h"

namespace {

using namespace std::chrono_literals;
using emulator::NetworkNamespace;
using Clock = std::chrono::steady_clock;

constexpr auto kTestDeadline = 15s;

class PingNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = emulator::NetworkNamespacesUnavailableReason()) GTEST_SKIP() << *why;
    near_ = std::make_unique<NetworkNamespace>("kestrune-near");
    inside_ = std::make_unique<NetworkNamespace::Entered>(*near_);
    loop_ = std::make_unique<platform::linux_backend::SdEventLoop>();
    icmp_ = std::make_unique<platform::linux_backend::IcmpEchoClient>(*loop_);
    services_ = std::make_unique<Services>(fakes_.With({.loop = loop_.get(), .icmp = icmp_.get()}));
    windows_ = std::make_unique<fakes::FakeWindows>(*services_);
    fakes_.clock.now = {2013, 12, 21, 9, 5, 0};
  }
  void TearDown() override {
    windows_.reset();
    icmp_.reset();
    loop_.reset();
    inside_.reset();
  }

  // Adds the host, picks it, runs one cycle and turns the loop until it lists its line.
  std::string OneCycle(const std::string& host) {
    TMainForm& m = windows_->main;
    m.Edit1.UserEdit(host);
    m.BitBtn1.UserClick();
    m.ComboBox1.UserSelect(m.ComboBox1.Count() - 1);
    const base::Subscription listed = m.ListBox1.Observe([this, &m] {
      if (m.ListBox1.Count() > 0) loop_->Terminate(0);
    });
    const base::Subscription deadline = loop_->StartTimer(kTestDeadline, [this] { loop_->Terminate(1); });
    const auto started = Clock::now();
    m.TimerPing.Fire();
    loop_->Run();
    took_ = Clock::now() - started;
    return m.ListBox1.Count() == 0 ? std::string() : m.ListBox1.Items().front();
  }

  fakes::FakeServices fakes_;
  std::unique_ptr<NetworkNamespace> near_;
  std::unique_ptr<NetworkNamespace::Entered> inside_;
  std::unique_ptr<platform::linux_backend::SdEventLoop> loop_;
  std::unique_ptr<platform::linux_backend::IcmpEchoClient> icmp_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<fakes::FakeWindows> windows_;
  Clock::duration took_{};
};

TEST_F(PingNetworkTest, LoopbackAnswersWithASuccessLine) {
  const std::string line = OneCycle("127.0.0.1");
  // Loopback answers within a millisecond or so: the average of two such times.
  EXPECT_TRUE(line == "127.0.0.1 0 mc [ 9:5 ] 21/12/13" || line == "127.0.0.1 0.5 mc [ 9:5 ] 21/12/13" ||
              line == "127.0.0.1 1 mc [ 9:5 ] 21/12/13")
      << line;
}

TEST_F(PingNetworkTest, AHostThatDoesNotAnswerGivesTheFailureLineAfterBothWaits) {
  NetworkNamespace far("kestrune-far");
  emulator::LinkNamespaces(*near_, "192.0.2.1/24", far, "192.0.2.2/24");
  far.SetSysctl("net/ipv4/icmp_echo_ignore_all", "1");
  EXPECT_EQ(OneCycle("192.0.2.2"), " Нет доступа 192.0.2.2 [ 9:5 ] 21/12/13");
  EXPECT_GE(took_, 2 * 999ms);
}

TEST_F(PingNetworkTest, ANameThatNeverResolvesGivesTheFailureLineWithoutAnyWait) {
  // No route leaves the namespace, so no query reaches any resolver.
  EXPECT_EQ(OneCycle("kestrune-test.invalid"), " Нет доступа kestrune-test.invalid [ 9:5 ] 21/12/13");
  EXPECT_LT(took_, 999ms);
}

}  // namespace
