// The save dialog through the desktop's file chooser portal, against a stand-in portal
// on a private session bus. Needs dbus-daemon.

#include "platform/linux/session/PortalFileChooser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "PrivateSystemBus.h"
#include "StandInPortal.h"
#include "base/Subscription.h"
#include "platform/linux/loop/SdEventLoop.h"

namespace {

using platform::linux_backend::PortalFileChooser;
using platform::linux_backend::SdEventLoop;
using Kind = PortalFileChooser::Answer::Kind;
using stand_in_portal::StandInPortal;

struct ChooserCase {
  const char* name;
  bool portal;
  // In the portal's protocol 0 means that the user went through with the dialog and 1 that they
  // cancelled it.
  std::uint32_t response;
  const char* uri;
  Kind kind;
  const char* path;
};

class PortalFileChooserTest : public ::testing::TestWithParam<ChooserCase> {
 protected:
  void SetUp() override {
    if (!PrivateSystemBus::DaemonInstalled()) GTEST_SKIP() << "no dbus-daemon here";
  }
  void TearDown() override { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
};

TEST_P(PortalFileChooserTest, GivesThePortalsAnswer) {
  const ChooserCase& c = GetParam();
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ready()) << bus.Said();
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  SdEventLoop loop;
  std::unique_ptr<StandInPortal> portal;
  // Runs on the same loop as the chooser, so the one Run() below serves both sides of the
  // conversation.
  if (c.portal) portal = std::make_unique<StandInPortal>(bus.Address(), loop, c.response, c.uri);
  PortalFileChooser chooser(loop);
  PortalFileChooser::Answer answer;
  answer.why = "no answer";
  // If no answer comes, the loop ends with 1 and the test fails, where it would otherwise wait for
  // ever.
  const base::Subscription deadline = loop.StartTimer(std::chrono::seconds(20), [&loop] { loop.Terminate(1); });
  chooser.SaveFile({"*.TXT", "", "*.TXT"}, [&](const PortalFileChooser::Answer& given) {
    answer = given;
    loop.Terminate(0);
  });
  EXPECT_EQ(loop.Run(), 0) << answer.why;
  EXPECT_EQ(answer.kind, c.kind) << answer.why;
  EXPECT_EQ(answer.path, c.path);
  if (portal) {
    EXPECT_EQ(portal->currentName, "*.TXT");
    EXPECT_EQ(portal->filter, "*.TXT 0 *.TXT");
  }
}

// Chosen shows the escapes being decoded: "%20" in the URI is a space in the path. NotALocalFile
// has response 0, but its URI names no local path, so it is given as cancelled with an empty path.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortalFileChooserTest,
    ::testing::Values(ChooserCase{"Chosen", true, 0, "file:///tmp/records%201.txt", Kind::kChosen, "/tmp/records 1.txt"},
                      ChooserCase{"Cancelled", true, 1, "", Kind::kCancelled, ""},
                      ChooserCase{"NotALocalFile", true, 0, "sftp://host/x", Kind::kCancelled, ""},
                      ChooserCase{"NoPortal", false, 0, "", Kind::kNoPortal, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
