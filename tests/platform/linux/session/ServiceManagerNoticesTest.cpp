/*
 * Checks the exact text and order of the messages ServiceManagerNotices sends, with a test socket
 * named in NOTIFY_SOCKET taking the service manager's place.
 */
#include "platform/linux/session/ServiceManagerNotices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "NotifySocket.h"

namespace {

using platform::linux_backend::ServiceManagerNotices;
using namespace std::chrono_literals;

class ServiceManagerNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here returns before the variable is set, and the test body does not run.
    ASSERT_TRUE(manager.Bound());
    setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1);
  }
  void TearDown() override { unsetenv("NOTIFY_SOCKET"); }

  // Everything sent so far, one message a line.
  std::string Received() {
    std::string received;
    while (const auto message = manager.Next(0ms)) received += *message + "\n";
    return received;
  }

  NotifySocket manager;
  // Constructed before SetUp sets NOTIFY_SOCKET, so a constructor that read the variable would
  // miss this socket.
  ServiceManagerNotices notices;
};

TEST_F(ServiceManagerNoticesTest, StatusIsSentOnlyWhenItChangesAndAlwaysAsOneLine) {
  notices.Status("no watchdog: waiting for one");
  notices.Ready();
  // Dropped as a repeat even though READY=1 went out in between, so five calls give four messages.
  notices.Status("no watchdog: waiting for one");
  notices.Status("feeding /dev/hidraw3\n(HID KESTRUNE)");
  // Sent again, because the status before it was a different one.
  notices.Status("no watchdog: waiting for one");
  EXPECT_EQ(Received(),
            "STATUS=no watchdog: waiting for one\n"
            "READY=1\n"
            "STATUS=feeding /dev/hidraw3 (HID KESTRUNE)\n"
            "STATUS=no watchdog: waiting for one\n");
}

TEST_F(ServiceManagerNoticesTest, StoppingIsSentOnceWhateverCallsIt) {
  notices.Stopping();
  notices.Stopping();
  EXPECT_EQ(Received(), "STOPPING=1\n");
}

}  // namespace
