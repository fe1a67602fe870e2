#pragma once

#include <systemd/sd-bus.h>

#include <functional>

#include "platform/linux/SystemBus.h"

namespace platform::linux_backend {

// The system's shutdown as logind announces it, over the program's system bus. At start
// it takes a "delay" inhibitor lock for shutdown, so that logind waits (up to its
// InhibitDelayMaxSec) for the program to tell the watchdog; on
// PrepareForShutdown(true) it calls onShutdown, and ReleaseDelay() then lets the
// shutdown go on. Without a system bus or logind it logs that once and stays silent.
class LogindShutdownWatch {
 public:
  LogindShutdownWatch(SystemBus& bus, std::function<void()> onShutdown);
  ~LogindShutdownWatch();
  LogindShutdownWatch(const LogindShutdownWatch&) = delete;
  LogindShutdownWatch& operator=(const LogindShutdownWatch&) = delete;

  void ReleaseDelay();

 private:
  static int OnPrepareForShutdown(sd_bus_message* message, void* userdata, sd_bus_error* error);
  static int OnInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int OnMatchInstalled(sd_bus_message* reply, void* userdata, sd_bus_error* error);
  void TakeDelay();
  void Unavailable(const char* why, int error);

  std::function<void()> onShutdown_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* match_ = nullptr;
  sd_bus_slot* inhibitCall_ = nullptr;
  int delayLock_ = -1;
  bool unavailableLogged_ = false;
};

}  // namespace platform::linux_backend
