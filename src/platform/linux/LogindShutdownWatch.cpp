/*
 * Holds a logind delay lock from start-up until the program has reacted to a shutdown. The
 * constructor subscribes to the signal, then requests the lock; both requests return at once, and
 * their answers arrive later as callbacks that find the object through userdata. The lock is an
 * open descriptor in delayLock_: OnInhibitReply stores it, and ReleaseDelay or the destructor
 * closes it. Failures are logged, not thrown.
 */
#include "platform/linux/LogindShutdownWatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/Dispatch.h"
#include "base/Log.h"

namespace platform::linux_backend {
namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
constexpr char kWho[] = "Kestrune";
constexpr char kWhy[] = "Tells the watchdog that the PC shuts down on purpose";

std::string ErrorText(const sd_bus_error* error, int code) {
  if (error != nullptr && sd_bus_error_is_set(error)) return error->message != nullptr ? error->message : error->name;
  return std::strerror(code < 0 ? -code : code);
}

}  // namespace

LogindShutdownWatch::LogindShutdownWatch(SystemBus& bus, std::function<void()> onShutdown)
    : onShutdown_(std::move(onShutdown)), bus_(bus.Connection()) {
  if (bus_ == nullptr) {
    Unavailable("no system bus", 0);
    return;
  }
  // The bus daemon delivers only signals whose sender owns logind's name.
  if (const int error = sd_bus_match_signal_async(bus_, &match_, kLogind, kLogindPath, kLogindManager,
                                                  "PrepareForShutdown", OnPrepareForShutdown, OnMatchInstalled, this);
      error < 0) {
    Unavailable("cannot listen to logind", error);
    // Leaving here means no lock is requested: without the signal it would only hold shutdowns up.
    return;
  }
  TakeDelay();
}

// Dropping the slots cancels the callbacks, which hold a raw pointer to this object; bus_ is
// borrowed and stays open.
LogindShutdownWatch::~LogindShutdownWatch() {
  sd_bus_slot_unref(inhibitCall_);
  sd_bus_slot_unref(match_);
  if (delayLock_ >= 0) close(delayLock_);
}

void LogindShutdownWatch::TakeDelay() {
  const int error = sd_bus_call_method_async(bus_, &inhibitCall_, kLogind, kLogindPath, kLogindManager, "Inhibit",
                                             OnInhibitReply, this, "ssss", "shutdown", kWho, kWhy, "delay");
  if (error < 0) Unavailable("cannot ask logind for a shutdown delay", error);
}

int LogindShutdownWatch::OnInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* self = static_cast<LogindShutdownWatch*>(userdata);
  // The call is over; the null returned here keeps the destructor from dropping the slot twice.
  self->inhibitCall_ = sd_bus_slot_unref(self->inhibitCall_);
  const sd_bus_error* failure = sd_bus_message_get_error(reply);
  int fd = -1;
  // An error reply carries no descriptor to read; -EIO only fills the place, as ErrorText takes
  // its words from failure.
  const int error = failure != nullptr ? -EIO : sd_bus_message_read(reply, "h", &fd);
  if (failure != nullptr || error < 0) {
    self->Unavailable(("no shutdown delay from logind: " + ErrorText(failure, error)).c_str(), 0);
    return 0;
  }
  // The descriptor belongs to the message; the lock lives as long as a copy of it.
  self->delayLock_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (self->delayLock_ >= 0) base::LogInfo("logind: shutdown delayed until the watchdog is told");
  return 0;
}

// sd-bus's default handler closes the connection when a match fails; this one only logs, so the
// shared bus stays usable.
int LogindShutdownWatch::OnMatchInstalled(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  if (const sd_bus_error* failure = sd_bus_message_get_error(reply)) {
    static_cast<LogindShutdownWatch*>(userdata)->Unavailable(
        ("cannot listen to logind: " + ErrorText(failure, 0)).c_str(), 0);
  }
  return 0;
}

int LogindShutdownWatch::OnPrepareForShutdown(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* self = static_cast<LogindShutdownWatch*>(userdata);
  // sd-bus stores a D-Bus boolean as an int; a C++ bool would be too small.
  int starting = 0;
  // false comes when a shutdown is called off, after true, which has ended the program.
  if (sd_bus_message_read(message, "b", &starting) < 0 || !starting) return 0;
  base::LogInfo("logind: the system shuts down");
  base::Dispatch(self->onShutdown_);
  return 0;
}

void LogindShutdownWatch::ReleaseDelay() {
  if (delayLock_ < 0) return;
  close(delayLock_);
  // A second call, or the destructor later, then closes nothing and cannot hit a descriptor that
  // has reused the number.
  delayLock_ = -1;
  base::LogInfo("logind: shutdown delay released");
}

void LogindShutdownWatch::Unavailable(const char* why, int error) {
  // Only the first cause is logged. A negative errno in error adds its text; 0 adds none.
  if (unavailableLogged_) return;
  unavailableLogged_ = true;
  std::string line = std::string("logind: ") + why;
  if (error != 0) line += std::string(": ") + std::strerror(-error);
  base::LogInfo(line + "; shutdown notices come only from signals and the session");
}

}  // namespace platform::linux_backend
