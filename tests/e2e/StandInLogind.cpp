// A stand-in for logind on a private system bus, for the end-to-end tests: it owns
// org.freedesktop.login1, hands out inhibitor locks, names who asked for one and tells
// when one is released, records Reboot calls, and emits PrepareForShutdown(true) on
// SIGUSR1. Each event is one line on standard output.
//
// A second one started on the same bus takes the name over from the first, which
// keeps running. It stands in for systemd's manager too, when asked: it owns
// org.freedesktop.systemd1 and records StartUnit calls. Options:
//   --answer-late      leaves the first Inhibit call unanswered
//   --refuse-reboot    answers Reboot with an error
//   --no-logind        does not own logind's name: no logind on the bus
//   --service-manager  owns the service manager's name as well
//   --refuse-start     answers StartUnit with an error

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

namespace {

constexpr char kPath[] = "/org/freedesktop/login1";
constexpr char kInterface[] = "org.freedesktop.login1.Manager";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kManagerInterface[] = "org.freedesktop.systemd1.Manager";

sd_bus* bus = nullptr;
sd_event* event = nullptr;
bool answerLate = false;
bool refuseReboot = false;
bool refuseStart = false;
sd_bus_message* unanswered = nullptr;  // held, so that sd-bus does not answer it either

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int OnLockClosed(sd_event_source* source, int fd, std::uint32_t, void*) {
  char byte;
  if (read(fd, &byte, 1) > 0) return 0;
  Say("released");
  sd_event_source_disable_unref(source);
  close(fd);
  return 0;
}

int Inhibit(sd_bus_message* call, void*, sd_bus_error*) {
  const char* what = nullptr;
  const char* who = nullptr;
  const char* why = nullptr;
  const char* mode = nullptr;
  if (sd_bus_message_read(call, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
  if (answerLate && unanswered == nullptr) {
    unanswered = sd_bus_message_ref(call);
    Say(std::string("inhibit ") + what + " " + who + " " + mode + " left unanswered");
    return 1;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
  // Ours is the read end: it ends once every copy of the caller's end is closed.
  sd_event_add_io(event, nullptr, ends[0], EPOLLIN, OnLockClosed, nullptr);
  const int replied = sd_bus_reply_method_return(call, "h", ends[1]);
  close(ends[1]);
  Say(std::string("inhibit ") + what + " " + who + " " + mode);
  Say(std::string("inhibitor ") + sd_bus_message_get_sender(call));
  return replied;
}

int Reboot(sd_bus_message* call, void*, sd_bus_error*) {
  int interactive = 0;
  if (sd_bus_message_read(call, "b", &interactive) < 0) return -EINVAL;
  Say(std::string("reboot ") + (interactive ? "interactive" : "not interactive") + (refuseReboot ? " refused" : ""));
  if (refuseReboot) {
    return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_ACCESS_DENIED, "Not allowed to reboot");
  }
  return sd_bus_reply_method_return(call, "");
}

int StartUnit(sd_bus_message* call, void*, sd_bus_error*) {
  const char* unit = nullptr;
  const char* mode = nullptr;
  if (sd_bus_message_read(call, "ss", &unit, &mode) < 0) return -EINVAL;
  Say(std::string("start ") + unit + " " + mode + (refuseStart ? " refused" : ""));
  if (refuseStart) {
    return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");
  }
  return sd_bus_reply_method_return(call, "o", "/org/freedesktop/systemd1/job/1");
}

const sd_bus_vtable kServiceManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("StartUnit", "ss", "o", StartUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Reboot", "b", "", Reboot, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForShutdown", "b", 0),
    SD_BUS_VTABLE_END,
};

int OnShutdownAsked(sd_event_source*, const signalfd_siginfo*, void*) {
  const int sent = sd_bus_emit_signal(bus, kPath, kInterface, "PrepareForShutdown", "b", 1);
  Say(sent >= 0 ? "emitted PrepareForShutdown true" : "cannot emit");
  return 0;
}

int OnTerminate(sd_event_source*, const signalfd_siginfo*, void*) { return sd_event_exit(event, 0); }

}  // namespace

int main(int argc, char** argv) {
  bool logind = true;
  bool serviceManager = false;
  for (int index = 1; index < argc; ++index) {
    const std::string option = argv[index];
    answerLate = answerLate || option == "--answer-late";
    refuseReboot = refuseReboot || option == "--refuse-reboot";
    refuseStart = refuseStart || option == "--refuse-start";
    logind = logind && option != "--no-logind";
    serviceManager = serviceManager || option == "--service-manager";
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  if (sd_event_default(&event) < 0 || sd_bus_open_system(&bus) < 0) {
    std::fprintf(stderr, "no system bus\n");
    return 1;
  }
  sd_bus_attach_event(bus, event, 0);
  if (logind && (sd_bus_add_object_vtable(bus, nullptr, kPath, kInterface, kManager, nullptr) < 0 ||
                 sd_bus_request_name(bus, "org.freedesktop.login1",
                                     SD_BUS_NAME_ALLOW_REPLACEMENT | SD_BUS_NAME_REPLACE_EXISTING) < 0)) {
    std::fprintf(stderr, "cannot serve org.freedesktop.login1\n");
    return 1;
  }
  if (serviceManager &&
      (sd_bus_add_object_vtable(bus, nullptr, kManagerPath, kManagerInterface, kServiceManager, nullptr) < 0 ||
       sd_bus_request_name(bus, "org.freedesktop.systemd1", SD_BUS_NAME_ALLOW_REPLACEMENT | SD_BUS_NAME_REPLACE_EXISTING) <
           0)) {
    std::fprintf(stderr, "cannot serve org.freedesktop.systemd1\n");
    return 1;
  }
  sd_event_add_signal(event, nullptr, SIGUSR1, OnShutdownAsked, nullptr);
  sd_event_add_signal(event, nullptr, SIGTERM, OnTerminate, nullptr);
  Say("ready");
  const int result = sd_event_loop(event);
  sd_bus_message_unref(unanswered);
  sd_bus_flush_close_unref(bus);
  sd_event_unref(event);
  return result < 0 ? 1 : 0;
}
