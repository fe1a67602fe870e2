// The save dialog through the desktop's file chooser portal, against a stand-in portal
// on a private session bus. Needs dbus-daemon.

#include "platform/linux/session/PortalFileChooser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "PrivateSystemBus.h"
#include "base/Subscription.h"
#include "platform/linux/loop/SdEventLoop.h"

namespace {

using platform::linux_backend::PortalFileChooser;
using platform::linux_backend::SdEventLoop;
using Kind = PortalFileChooser::Answer::Kind;

constexpr char kRequestPath[] = "/org/freedesktop/portal/desktop/request/1_1/kestrune";

sd_bus* Connect(const std::string& address, SdEventLoop& loop) {
  sd_bus* bus = nullptr;
  EXPECT_GE(sd_bus_new(&bus), 0);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  EXPECT_GE(sd_bus_start(bus), 0);
  sd_bus_attach_event(bus, loop.Native(), SD_EVENT_PRIORITY_NORMAL);
  return bus;
}

// Answers SaveFile with its request, then says what the user did: a forged response
// from another client of the bus first, then its own.
class StandInPortal {
 public:
  StandInPortal(const std::string& address, SdEventLoop& loop, std::uint32_t response, std::string uri)
      : bus_(Connect(address, loop)), forger_(Connect(address, loop)), response_(response), uri_(std::move(uri)) {
    EXPECT_GE(sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0), 0);
    sd_bus_add_object(bus_, &object_, "/org/freedesktop/portal/desktop", OnCall, this);
  }
  ~StandInPortal() {
    sd_bus_slot_unref(object_);
    sd_bus_close_unref(bus_);
    sd_bus_close_unref(forger_);
  }
  StandInPortal(const StandInPortal&) = delete;
  StandInPortal& operator=(const StandInPortal&) = delete;

  std::string currentName;
  std::string filter;

 private:
  static int OnCall(sd_bus_message* call, void* userdata, sd_bus_error*) {
    auto* self = static_cast<StandInPortal*>(userdata);
    if (!sd_bus_message_is_method_call(call, "org.freedesktop.portal.FileChooser", "SaveFile")) return 0;
    const char* parent = nullptr;
    const char* title = nullptr;
    sd_bus_message_read(call, "ss", &parent, &title);
    sd_bus_message_enter_container(call, 'a', "{sv}");
    while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(call, "s", &key);
      if (std::strcmp(key, "current_name") == 0) {
        const char* name = nullptr;
        sd_bus_message_read(call, "v", "s", &name);
        self->currentName = name;
      } else if (std::strcmp(key, "filters") == 0) {
        const char* name = nullptr;
        std::uint32_t kind = 1;
        const char* pattern = nullptr;
        sd_bus_message_enter_container(call, 'v', "a(sa(us))");
        sd_bus_message_enter_container(call, 'a', "(sa(us))");
        sd_bus_message_enter_container(call, 'r', "sa(us)");
        sd_bus_message_read(call, "s", &name);
        sd_bus_message_read(call, "a(us)", 1, &kind, &pattern);
        self->filter = std::string(name) + " " + std::to_string(kind) + " " + pattern;
        sd_bus_message_exit_container(call);
        sd_bus_message_exit_container(call);
        sd_bus_message_exit_container(call);
      } else {
        sd_bus_message_skip(call, "v");
      }
      sd_bus_message_exit_container(call);
    }
    sd_bus_reply_method_return(call, "o", kRequestPath);
    sd_bus_emit_signal(self->forger_, kRequestPath, "org.freedesktop.portal.Request", "Response", "ua{sv}", 0u, 1,
                       "uris", "as", 1, "file:///forged");
    sd_bus_flush(self->forger_);
    sd_bus_emit_signal(self->bus_, kRequestPath, "org.freedesktop.portal.Request", "Response", "ua{sv}",
                       self->response_, 1, "uris", "as", 1, self->uri_.c_str());
    return 1;
  }

  sd_bus* bus_;
  sd_bus* forger_;
  sd_bus_slot* object_ = nullptr;
  std::uint32_t response_;
  std::string uri_;
};

struct ChooserCase {
  const char* name;
  bool portal;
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
  if (c.portal) portal = std::make_unique<StandInPortal>(bus.Address(), loop, c.response, c.uri);
  PortalFileChooser chooser(loop);
  PortalFileChooser::Answer answer;
  answer.why = "no answer";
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

INSTANTIATE_TEST_SUITE_P(
    Cases, PortalFileChooserTest,
    ::testing::Values(ChooserCase{"Chosen", true, 0, "file:///tmp/records%201.txt", Kind::kChosen, "/tmp/records 1.txt"},
                      ChooserCase{"Cancelled", true, 1, "", Kind::kCancelled, ""},
                      ChooserCase{"NotALocalFile", true, 0, "sftp://host/x", Kind::kCancelled, ""},
                      ChooserCase{"NoPortal", false, 0, "", Kind::kNoPortal, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
