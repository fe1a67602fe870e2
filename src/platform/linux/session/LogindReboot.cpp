#include "platform/linux/session/LogindReboot.h"

#include <cstring>
#include <string>

#include "base/Log.h"

namespace platform::linux_backend {
namespace {

constexpr std::uint64_t kLogindAnswerDeadlineUs = 3'000'000;

}  // namespace

LogindReboot::LogindReboot(SystemBus& bus, KernelRestart& kernel) : bus_(bus), kernel_(kernel) {}

bool LogindReboot::Request() {
  if (AskLogind()) return true;
  if (!kernel_.Permitted()) {
    base::LogError("reboot: not asked of the kernel either: the program may not restart the PC "
                   "(it needs root or CAP_SYS_BOOT)");
    return false;
  }
  base::LogInfo("reboot: restarting through the kernel");
  kernel_.Restart();
  return false;
}

bool LogindReboot::AskLogind() {
  sd_bus* bus = bus_.Connection();
  // A connection still in its handshake would be waited for without a deadline.
  if (bus == nullptr || sd_bus_is_ready(bus) <= 0) {
    base::LogWarning("reboot: logind cannot be reached: not connected to the system bus");
    return false;
  }
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  // Empty, as SD_BUS_ERROR_NULL makes it (a C compound literal, which C++ lacks).
  sd_bus_error failure{};
  int error = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                             "org.freedesktop.login1.Manager", "Reboot");
  if (error >= 0) error = sd_bus_message_append(call, "b", 0);
  if (error >= 0) error = sd_bus_call(bus, call, kLogindAnswerDeadlineUs, &failure, &reply);
  if (error >= 0) {
    base::LogInfo("reboot: logind accepted the request");
  } else {
    const std::string why = sd_bus_error_is_set(&failure) && failure.message != nullptr ? failure.message
                                                                                          : std::strerror(-error);
    base::LogWarning("reboot: logind did not accept the request: " + why);
  }
  sd_bus_error_free(&failure);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return error >= 0;
}

}  // namespace platform::linux_backend
