// The reboot request against a stand-in logind and a stand-in service manager on a
// private system bus, with the kernel's restart replaced: the test machine is never
// restarted. Needs dbus-daemon.

#include "platform/linux/session/LogindReboot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PrivateSystemBus.h"
#include "platform/linux/loop/SdEventLoop.h"
#include "platform/linux/session/SystemBus.h"

namespace {

using platform::linux_backend::KernelRestart;
using platform::linux_backend::LogindReboot;
using platform::linux_backend::SdEventLoop;
using platform::linux_backend::SystemBus;

// Takes the place of the kernel's restart: it answers Permitted() with a fixed value and only
// counts the calls to Restart().
class RecordingKernel : public KernelRestart {
 public:
  explicit RecordingKernel(bool permitted) : permitted_(permitted) {}
  bool Permitted() const override { return permitted_; }
  // Returns, as the real one does only when the kernel refuses.
  void Restart() override { ++restarts; }
  int restarts = 0;

 private:
  bool permitted_;
};

enum class Logind {
  Accepts,
  Refuses,
  Absent,       // a system bus without logind on it
  Unreachable,  // no system bus at all
  Hangs,        // the bus daemon is stopped: nothing answers
};

// systemd's manager on that bus.
enum class Manager { Absent, Accepts, Refuses };

// One world and what a request must do in it. The first fields set up the bus and the process's
// right; the rest say what the request returns and whom it asks on the way.
struct RebootCase {
  const char* name;
  Logind logind;
  bool permitted;  // the process may restart the machine itself
  // False even when the kernel is asked, because a restart that returns has been refused.
  bool accepted;   // what the request gives
  bool restartsThroughTheKernel;
  // The cases that leave out the last two fields have no service manager on the bus and expect no
  // start to be recorded there.
  Manager manager = Manager::Absent;
  bool managerAsked = false;
};

class LogindRebootTest : public ::testing::TestWithParam<RebootCase> {
 protected:
  void SetUp() override {
    if (!PrivateSystemBus::DaemonInstalled()) GTEST_SKIP() << "no dbus-daemon here";
  }
  // Keeps a later test in this process from going to the address of a bus that is gone.
  void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

  // Turns the loop until the connection has got past its handshake.
  static bool Connected(SdEventLoop& loop, SystemBus& bus) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // sd_bus_is_ready gives 0 during the handshake and a negative value on an error; both count as
    // not ready, so a connection that never comes up ends at the time limit with false.
    while (bus.Connection() == nullptr || sd_bus_is_ready(bus.Connection()) <= 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      // Handles what is waiting and comes back; the short sleep after it keeps the wait from using
      // a whole processor.
      loop.RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

TEST_P(LogindRebootTest, AsksLogindThenTheServiceManagerThenTheKernelWhenItMay) {
  const RebootCase& reboot = GetParam();
  const bool reachable = reboot.logind != Logind::Unreachable;
  std::vector<std::string> logindOptions;
  if (reboot.logind == Logind::Refuses) logindOptions.push_back("--refuse-reboot");
  if (reboot.logind == Logind::Absent) logindOptions.push_back("--no-logind");
  if (reboot.manager != Manager::Absent) logindOptions.push_back("--service-manager");
  if (reboot.manager == Manager::Refuses) logindOptions.push_back("--refuse-start");
  // An unreachable bus is one whose start is put off to later, so there is an address to set but
  // no daemon behind it.
  PrivateSystemBus bus(reachable ? PrivateSystemBus::When::Now : PrivateSystemBus::When::Later, logindOptions);
  ASSERT_TRUE(bus.Ready() || !reachable) << bus.Said();
  // Must come before the SystemBus is made, or that could connect to the machine's real bus and
  // ask the real logind for a reboot.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
  SdEventLoop loop;
  SystemBus systemBus(loop);
  ASSERT_TRUE(!reachable || Connected(loop, systemBus));
  // Stopped only after the handshake, so the request meets an open connection that no longer
  // answers, which is a different case from having no connection.
  if (reboot.logind == Logind::Hangs) bus.StopDaemon();
  RecordingKernel kernel(reboot.permitted);
  LogindReboot request(systemBus, kernel);

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(request.Request(), reboot.accepted);
  // Matters most for the hung bus: waiting out sd-bus's usual 25 seconds for a reply would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << "a few seconds at most";
  // Checks both ways: the kernel is asked exactly once when it should be, and not at all when
  // logind or the service manager took the request or the right is missing.
  EXPECT_EQ(kernel.restarts, reboot.restartsThroughTheKernel ? 1 : 0);
  // Only a logind that is there and can answer leaves a record. The text also shows that the call
  // asked for no interactive authorization.
  if (reboot.logind == Logind::Accepts || reboot.logind == Logind::Refuses) {
    const bool refused = reboot.logind == Logind::Refuses;
    EXPECT_TRUE(bus.Has(refused ? "reboot not interactive refused" : "reboot not interactive")) << bus.Said();
  }
  // Without a live bus there can be no record of a start, so managerAsked is compared only when
  // there is one.
  if (reachable && reboot.logind != Logind::Hangs) {
    const std::string start =
        std::string("start reboot.target replace-irreversibly") + (reboot.manager == Manager::Refuses ? " refused" : "");
    EXPECT_EQ(bus.Has(start), reboot.managerAsked) << bus.Said();
  }
}

// Each step is tried only when the one before it failed. With no logind, a manager that refuses
// and the right to restart, the start is recorded as refused, the kernel is asked once and the
// request gives false. With a manager that accepts, the request succeeds even without that right,
// which counts only for the kernel's step.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogindRebootTest,
    ::testing::Values(RebootCase{"LogindAccepts", Logind::Accepts, true, true, false},
                      RebootCase{"LogindRefusesAndTheKernelIsAsked", Logind::Refuses, true, false, true},
                      RebootCase{"LogindRefusesWithoutTheRight", Logind::Refuses, false, false, false},
                      RebootCase{"NoBusAndTheKernelIsAsked", Logind::Unreachable, true, false, true},
                      RebootCase{"NoBusWithoutTheRight", Logind::Unreachable, false, false, false},
                      RebootCase{"HungBusAndTheKernelIsAsked", Logind::Hangs, true, false, true},
                      RebootCase{"LogindAcceptsAndTheServiceManagerIsNotAsked", Logind::Accepts, true, true, false,
                                 Manager::Accepts, false},
                      RebootCase{"LogindRefusesAndTheServiceManagerStartsTheReboot", Logind::Refuses, true, true,
                                 false, Manager::Accepts, true},
                      RebootCase{"NoLogindAndTheServiceManagerStartsTheReboot", Logind::Absent, false, true, false,
                                 Manager::Accepts, true},
                      RebootCase{"NoLogindTheServiceManagerRefusesAndTheKernelIsAsked", Logind::Absent, true, false,
                                 true, Manager::Refuses, true},
                      RebootCase{"NoLogindNorServiceManagerWithoutTheRight", Logind::Absent, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
