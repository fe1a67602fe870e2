#include "platform/linux/session/SystemBus.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/Dispatch.h"
#include "base/Log.h"

namespace platform::linux_backend {
namespace {

constexpr EventLoop::Milliseconds kFirstRetryDelay{250};
// Where there is no bus at all (a container, a minimal system), trying every few seconds
// would wake the program for nothing for as long as it runs.
constexpr EventLoop::Milliseconds kLongestRetryDelay{60'000};

}  // namespace

SystemBus::SystemBus(SdEventLoop& loop) : loop_(loop), retryDelay_(kFirstRetryDelay) { Connect(); }

// Closed, never flushed: see the class.
SystemBus::~SystemBus() {
  sd_bus_slot_unref(filter_);
  sd_bus_close_unref(bus_);
}

base::Subscription SystemBus::WatchConnection(std::function<void(sd_bus* bus)> onChange) {
  auto watcher = std::make_shared<std::function<void(sd_bus*)>>(std::move(onChange));
  watchers_.push_back(watcher);
  if (bus_ != nullptr) base::Dispatch(*watcher, bus_);
  return base::Subscription(watcher);
}

void SystemBus::Connect() {
  sd_bus* bus = nullptr;
  int error = sd_bus_open_system(&bus);
  if (error >= 0) {
    // sd-bus would flush the connection when the loop ends, and end the loop when the
    // daemon goes away; neither is wanted.
    sd_bus_set_close_on_exit(bus, 0);
    sd_bus_set_exit_on_disconnect(bus, 0);
    error = sd_bus_attach_event(bus, loop_.Native(), SD_EVENT_PRIORITY_NORMAL);
  }
  if (error >= 0) error = sd_bus_add_filter(bus, &filter_, OnMessage, this);
  if (error < 0) {
    sd_bus_close_unref(bus);
    if (!std::exchange(failureLogged_, true)) {
      base::LogInfo(std::string("system bus: cannot connect: ") + std::strerror(-error) + "; trying again");
    }
    TryAgainLater();
    return;
  }
  bus_ = bus;
  Tell(bus_);
}

// Every message the connection receives passes here first, and is left to the others.
int SystemBus::OnMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* self = static_cast<SystemBus*>(userdata);
  // sd-bus makes this one up itself when the connection ends; no peer can send it.
  if (sd_bus_message_is_signal(message, "org.freedesktop.DBus.Local", "Disconnected")) {
    // Not from within the connection's own dispatch, which holds it.
    self->pending_ = self->loop_.StartTimer(EventLoop::Milliseconds(0), [self] { self->Lost(); });
    return 0;
  }
  if (!std::exchange(self->working_, true)) {
    self->retryDelay_ = kFirstRetryDelay;
    self->failureLogged_ = false;
    base::LogInfo("system bus: connected");
  }
  return 0;
}

void SystemBus::Lost() {
  if (!std::exchange(failureLogged_, true)) {
    base::LogInfo(working_ ? "system bus: connection lost; trying again"
                           : "system bus: the daemon hung up before it answered; trying again");
  }
  working_ = false;
  Tell(nullptr);
  filter_ = sd_bus_slot_unref(filter_);
  bus_ = sd_bus_close_unref(bus_);
  TryAgainLater();
}

void SystemBus::TryAgainLater() {
  pending_ = loop_.StartTimer(retryDelay_, [this] { Connect(); });
  retryDelay_ = std::min(retryDelay_ * 2, kLongestRetryDelay);
}

void SystemBus::Tell(sd_bus* bus) {
  std::erase_if(watchers_, [](const auto& weak) { return weak.expired(); });
  // A watcher may stop watching, or another start, while it is told.
  const auto watchers = watchers_;
  for (const auto& weak : watchers) {
    if (const auto watcher = weak.lock()) base::Dispatch(*watcher, bus);
  }
}

}  // namespace platform::linux_backend
