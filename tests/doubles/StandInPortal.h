#pragma once

// A stand-in for the desktop's file chooser portal on a private bus, on the test's
// loop: it answers SaveFile with its request, then says what the user did, after a
// forged response from another client of the bus.

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/linux/loop/SdEventLoop.h"

namespace stand_in_portal {

using platform::linux_backend::SdEventLoop;

inline constexpr char kRequestPath[] = "/org/freedesktop/portal/desktop/request/1_1/kestrune";

inline sd_bus* Connect(const std::string& address, SdEventLoop& loop) {
  sd_bus* bus = nullptr;
  EXPECT_GE(sd_bus_new(&bus), 0);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  EXPECT_GE(sd_bus_start(bus), 0);
  sd_bus_attach_event(bus, loop.Native(), SD_EVENT_PRIORITY_NORMAL);
  return bus;
}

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

}  // namespace stand_in_portal
