#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <string>

#include "base/Subscription.h"
#include "platform/EventLoop.h"
#include "platform/linux/session/SystemBus.h"

namespace platform::linux_backend {

// The system's shutdown as logind announces it, over the program's system bus. It
// takes a "delay" inhibitor lock for shutdown, so that logind waits (up to its
// InhibitDelayMaxSec) for the program to tell the watchdog; on
// PrepareForShutdown(true) it calls onShutdown, and ReleaseDelay() then lets the
// shutdown go on by closing the lock. Without a system bus or logind it logs that once.
//
// logind may come after the program (a unit started early at boot), go and come back,
// or answer late: each new owner of logind's name is asked for a new lock (the old one
// closed), and a request that gets no lock in time is made again, less and less often.
//
// Any client of the system bus may send a signal, and one sent to the program's own
// name reaches it whatever the match rules say; so a signal counts only when its sender
// is the current owner of logind's name, as the bus daemon itself tells it.
class LogindShutdownWatch {
 public:
  LogindShutdownWatch(SystemBus& bus, EventLoop& loop, std::function<void()> onShutdown);
  ~LogindShutdownWatch();
  LogindShutdownWatch(const LogindShutdownWatch&) = delete;
  LogindShutdownWatch& operator=(const LogindShutdownWatch&) = delete;

  // Lets the shutdown go on; no lock is asked for after it.
  void ReleaseDelay();

 private:
  static int OnPrepareForShutdown(sd_bus_message* message, void* userdata, sd_bus_error* error);
  static int OnNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
  static int OnNameOwnerReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int OnInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int OnMatchInstalled(sd_bus_message* reply, void* userdata, sd_bus_error* error);
  void Attach(sd_bus* bus);
  void Detach();
  void Listen();
  void OwnerIs(const std::string& owner);
  void TakeDelay();
  void TakeDelayLater(const std::string& why);
  void CloseDelay();
  bool FromLogind(sd_bus_message* message) const;
  void Unavailable(const std::string& why);

  EventLoop& loop_;
  std::function<void()> onShutdown_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* shutdownMatch_ = nullptr;
  sd_bus_slot* ownerMatch_ = nullptr;
  sd_bus_slot* ownerQuery_ = nullptr;
  sd_bus_slot* inhibitCall_ = nullptr;
  base::Subscription nextInhibit_;
  EventLoop::Milliseconds inhibitRetryDelay_;
  bool inhibitFailureLogged_ = false;
  std::string logindOwner_;  // logind's unique name on the bus; empty while unknown or absent
  int delayLock_ = -1;
  bool released_ = false;
  bool unavailableLogged_ = false;
  bool impostorLogged_ = false;
  base::Subscription connectionWatch_;
};

}  // namespace platform::linux_backend
