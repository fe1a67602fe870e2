#include "platform/linux/session/LogindReboot.h"

#include <cstring>
#include <string>

#include "base/Log.h"

namespace platform::linux_backend {
namespace {

constexpr std::uint64_t kLogindAnswerDeadlineUs = 3'000'000;
// systemd queues the job and answers at once; with logind's deadline before it, the
// reboot is asked of the kernel within four seconds even of a bus that answers nothing.
constexpr std::uint64_t kServiceManagerAnswerDeadlineUs = 1'000'000;
constexpr char kRebootTarget[] = "reboot.target";
// The mode logind asks for: the job cannot be cancelled by a later one.
constexpr char kRebootJobMode[] = "replace-irreversibly";

// A connection still in its handshake would be waited for without a deadline.
bool Ready(sd_bus* bus) { return bus != nullptr && sd_bus_is_ready(bus) > 0; }

}  // namespace

LogindReboot::LogindReboot(SystemBus& bus, KernelRestart& kernel) : bus_(bus), kernel_(kernel) {}

// SIGRTMIN+5 to PID 1 would ask systemd for the same reboot, but it needs root, gives
// no answer, and means something else to any other init; the bus call names what it
// asks for, is authorised per unit, and says whether it was taken.
bool LogindReboot::Request() {
  if (AskLogind()) return true;
  if (AskServiceManager()) return true;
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
  if (!Ready(bus)) {
    base::LogWarning("reboot: logind cannot be reached: not connected to the system bus");
    return false;
  }
  sd_bus_message* call = nullptr;
  int error = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                             "org.freedesktop.login1.Manager", "Reboot");
  if (error >= 0) error = sd_bus_message_append(call, "b", 0);
  const bool accepted = error >= 0 && Call(call, kLogindAnswerDeadlineUs, "logind");
  if (error < 0) base::LogWarning(std::string("reboot: logind not asked: ") + std::strerror(-error));
  sd_bus_message_unref(call);
  return accepted;
}

bool LogindReboot::AskServiceManager() {
  sd_bus* bus = bus_.Connection();
  if (!Ready(bus)) {
    base::LogWarning("reboot: the service manager cannot be asked: not connected to the system bus");
    return false;
  }
  base::LogInfo(std::string("reboot: asking the service manager to start ") + kRebootTarget);
  sd_bus_message* call = nullptr;
  int error = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                             "org.freedesktop.systemd1.Manager", "StartUnit");
  if (error >= 0) error = sd_bus_message_append(call, "ss", kRebootTarget, kRebootJobMode);
  const bool accepted = error >= 0 && Call(call, kServiceManagerAnswerDeadlineUs, "the service manager");
  if (error < 0) base::LogWarning(std::string("reboot: the service manager not asked: ") + std::strerror(-error));
  sd_bus_message_unref(call);
  return accepted;
}

bool LogindReboot::Call(sd_bus_message* call, std::uint64_t deadlineUs, const std::string& what) {
  sd_bus_message* reply = nullptr;
  // Empty, as SD_BUS_ERROR_NULL makes it (a C compound literal, which C++ lacks).
  sd_bus_error failure{};
  const int error = sd_bus_call(bus_.Connection(), call, deadlineUs, &failure, &reply);
  if (error >= 0) {
    // The service manager names the job it queued; logind's answer is empty.
    const char* path = nullptr;
    std::string job;
    if (sd_bus_message_peek_type(reply, nullptr, nullptr) > 0 && sd_bus_message_read(reply, "o", &path) > 0) job = path;
    base::LogInfo("reboot: " + what + " accepted the request" + (job.empty() ? "" : " (job " + job + ")"));
  } else if (sd_bus_error_has_names(&failure, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
    base::LogWarning("reboot: " + what + " cannot be reached: not on the system bus");
  } else {
    const std::string why = sd_bus_error_is_set(&failure) && failure.message != nullptr ? failure.message
                                                                                          : std::strerror(-error);
    base::LogWarning("reboot: " + what + " did not accept the request: " + why);
  }
  sd_bus_error_free(&failure);
  sd_bus_message_unref(reply);
  return error >= 0;
}

}  // namespace platform::linux_backend
