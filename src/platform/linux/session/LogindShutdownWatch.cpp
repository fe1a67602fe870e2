#include "platform/linux/session/LogindShutdownWatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/Dispatch.h"
#include "base/Log.h"

namespace platform::linux_backend {
namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
// The bus daemon itself: it gives this name as the sender of what it says, and no
// client can own it or send under it.
constexpr char kBusDaemon[] = "org.freedesktop.DBus";
constexpr char kBusDaemonPath[] = "/org/freedesktop/DBus";
constexpr char kLogindOwnerChanges[] =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.login1'";
constexpr char kWho[] = "Kestrune";
constexpr char kWhy[] = "Tells the watchdog that the PC shuts down on purpose";
constexpr char kWithoutLogind[] = "; until then, shutdown notices come only from signals and the session";
// logind answers in milliseconds; one that takes longer is busy, and is asked again.
constexpr std::uint64_t kInhibitDeadlineUs = 5'000'000;
constexpr EventLoop::Milliseconds kFirstInhibitRetryDelay{1000};
constexpr EventLoop::Milliseconds kLongestInhibitRetryDelay{60'000};

std::string ErrorText(const sd_bus_error* error, int code) {
  if (error != nullptr && sd_bus_error_is_set(error)) return error->message != nullptr ? error->message : error->name;
  return std::strerror(code < 0 ? -code : code);
}

bool SentBy(sd_bus_message* message, const std::string& name) {
  const char* sender = sd_bus_message_get_sender(message);
  return sender != nullptr && !name.empty() && name == sender;
}

}  // namespace

LogindShutdownWatch::LogindShutdownWatch(SystemBus& bus, EventLoop& loop, std::function<void()> onShutdown)
    : loop_(loop), onShutdown_(std::move(onShutdown)), inhibitRetryDelay_(kFirstInhibitRetryDelay) {
  if (bus.Connection() == nullptr) Unavailable("no system bus");
  connectionWatch_ = bus.WatchConnection([this](sd_bus* connection) { Attach(connection); });
}

LogindShutdownWatch::~LogindShutdownWatch() {
  Detach();
  CloseDelay();
}

void LogindShutdownWatch::Attach(sd_bus* bus) {
  Detach();
  bus_ = bus;
  if (bus_ != nullptr) Listen();
}

// The lock stays until logind is found on the next connection: it is held by logind,
// not by the connection.
void LogindShutdownWatch::Detach() {
  nextInhibit_.Reset();
  inhibitCall_ = sd_bus_slot_unref(inhibitCall_);
  ownerQuery_ = sd_bus_slot_unref(ownerQuery_);
  ownerMatch_ = sd_bus_slot_unref(ownerMatch_);
  shutdownMatch_ = sd_bus_slot_unref(shutdownMatch_);
  logindOwner_.clear();
  bus_ = nullptr;
}

// The owner's changes are heard before its name is asked for: the daemon answers in
// order, so no change falls between the answer and the first signal.
void LogindShutdownWatch::Listen() {
  // The daemon sends on only broadcasts whose sender owns logind's name; what is sent
  // to the program's own name comes whatever the rule says, hence FromLogind().
  int error = sd_bus_match_signal_async(bus_, &shutdownMatch_, kLogind, kLogindPath, kLogindManager,
                                        "PrepareForShutdown", OnPrepareForShutdown, OnMatchInstalled, this);
  if (error >= 0) {
    error = sd_bus_add_match_async(bus_, &ownerMatch_, kLogindOwnerChanges, OnNameOwnerChanged, OnMatchInstalled, this);
  }
  if (error >= 0) {
    error = sd_bus_call_method_async(bus_, &ownerQuery_, kBusDaemon, kBusDaemonPath, kBusDaemon, "GetNameOwner",
                                     OnNameOwnerReply, this, "s", kLogind);
  }
  if (error < 0) Unavailable(std::string("cannot listen to logind: ") + std::strerror(-error));
}

int LogindShutdownWatch::OnNameOwnerReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* self = static_cast<LogindShutdownWatch*>(userdata);
  self->ownerQuery_ = sd_bus_slot_unref(self->ownerQuery_);
  const char* owner = nullptr;
  if (sd_bus_message_is_method_error(reply, nullptr) || !SentBy(reply, kBusDaemon) ||
      sd_bus_message_read(reply, "s", &owner) < 0) {
    self->Unavailable("logind is not on the system bus");
    return 0;
  }
  self->OwnerIs(owner);
  return 0;
}

int LogindShutdownWatch::OnNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* self = static_cast<LogindShutdownWatch*>(userdata);
  const char* name = nullptr;
  const char* before = nullptr;
  const char* now = nullptr;
  if (!SentBy(message, kBusDaemon) || sd_bus_message_read(message, "sss", &name, &before, &now) < 0 ||
      std::strcmp(name, kLogind) != 0) {
    return 0;
  }
  self->OwnerIs(now);
  return 0;
}

void LogindShutdownWatch::OwnerIs(const std::string& owner) {
  if (owner == logindOwner_) return;
  logindOwner_ = owner;
  nextInhibit_.Reset();
  inhibitCall_ = sd_bus_slot_unref(inhibitCall_);
  inhibitRetryDelay_ = kFirstInhibitRetryDelay;
  inhibitFailureLogged_ = false;
  if (owner.empty()) {
    base::LogInfo(std::string("logind: left the system bus") + kWithoutLogind);
    return;
  }
  // Unique names are never given twice on one bus, but a new daemon starts over: the
  // lock of the owner before is dropped whoever the new one is.
  CloseDelay();
  TakeDelay();
}

void LogindShutdownWatch::TakeDelay() {
  if (released_ || bus_ == nullptr || logindOwner_.empty()) return;
  // Asked of the owner by its unique name, so that the answer comes from no one else.
  sd_bus_message* call = nullptr;
  int error = sd_bus_message_new_method_call(bus_, &call, logindOwner_.c_str(), kLogindPath, kLogindManager, "Inhibit");
  if (error >= 0) error = sd_bus_message_append(call, "ssss", "shutdown", kWho, kWhy, "delay");
  if (error >= 0) error = sd_bus_call_async(bus_, &inhibitCall_, call, OnInhibitReply, this, kInhibitDeadlineUs);
  sd_bus_message_unref(call);
  if (error < 0) TakeDelayLater(std::strerror(-error));
}

void LogindShutdownWatch::TakeDelayLater(const std::string& why) {
  if (!std::exchange(inhibitFailureLogged_, true)) {
    base::LogInfo("logind: no shutdown delay yet (" + why + "); asking again");
  }
  nextInhibit_ = loop_.StartTimer(inhibitRetryDelay_, [this] { TakeDelay(); });
  inhibitRetryDelay_ = std::min(inhibitRetryDelay_ * 2, kLongestInhibitRetryDelay);
}

int LogindShutdownWatch::OnInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* self = static_cast<LogindShutdownWatch*>(userdata);
  self->inhibitCall_ = sd_bus_slot_unref(self->inhibitCall_);
  const sd_bus_error* failure = sd_bus_message_get_error(reply);
  int fd = -1;
  const int error = failure != nullptr || !self->FromLogind(reply) ? -EIO : sd_bus_message_read(reply, "h", &fd);
  // The descriptor belongs to the message; the lock lives as long as a copy of it.
  const int lock = error < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (lock < 0) {
    self->TakeDelayLater(ErrorText(failure, error < 0 ? error : -errno));
    return 0;
  }
  self->CloseDelay();
  self->delayLock_ = lock;
  base::LogInfo("logind: shutdown delayed until the watchdog is told");
  return 0;
}

int LogindShutdownWatch::OnMatchInstalled(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  if (const sd_bus_error* failure = sd_bus_message_get_error(reply)) {
    static_cast<LogindShutdownWatch*>(userdata)->Unavailable("cannot listen to logind: " + ErrorText(failure, 0));
  }
  return 0;
}

int LogindShutdownWatch::OnPrepareForShutdown(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* self = static_cast<LogindShutdownWatch*>(userdata);
  if (!self->FromLogind(message)) {
    if (!std::exchange(self->impostorLogged_, true)) {
      const char* sender = sd_bus_message_get_sender(message);
      base::LogWarning(std::string("logind: PrepareForShutdown from ") + (sender != nullptr ? sender : "nobody") +
                       ", which is not logind, ignored (and any more like it)");
    }
    return 0;
  }
  int starting = 0;
  // false comes when a shutdown is called off, after true, which has ended the program.
  if (sd_bus_message_read(message, "b", &starting) < 0 || !starting) return 0;
  base::LogInfo("logind: the system shuts down");
  base::Dispatch(self->onShutdown_);
  return 0;
}

bool LogindShutdownWatch::FromLogind(sd_bus_message* message) const { return SentBy(message, logindOwner_); }

void LogindShutdownWatch::ReleaseDelay() {
  released_ = true;
  nextInhibit_.Reset();
  inhibitCall_ = sd_bus_slot_unref(inhibitCall_);
  if (delayLock_ < 0) return;
  CloseDelay();
  base::LogInfo("logind: shutdown delay released");
}

void LogindShutdownWatch::CloseDelay() {
  if (delayLock_ < 0) return;
  close(delayLock_);
  delayLock_ = -1;
}

void LogindShutdownWatch::Unavailable(const std::string& why) {
  if (std::exchange(unavailableLogged_, true)) return;
  base::LogInfo("logind: " + why + kWithoutLogind);
}

}  // namespace platform::linux_backend
