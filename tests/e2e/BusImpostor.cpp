// Another client of the private system bus that pretends to be logind, for the
// end-to-end tests: it sends PrepareForShutdown(true) as a broadcast, or to one
// client's unique name, and may first tell that client, as if it were the bus daemon,
// that it now owns logind's name. Says "sent" once everything has left.
//
//   kestrune-test-bus-impostor broadcast
//   kestrune-test-bus-impostor unicast DESTINATION
//   kestrune-test-bus-impostor owner DESTINATION

#include <systemd/sd-bus.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

int Send(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member,
         const char* types, ...) {
  sd_bus_message* message = nullptr;
  int result = sd_bus_message_new_signal(bus, &message, path, interface, member);
  if (result >= 0 && destination != nullptr) result = sd_bus_message_set_destination(message, destination);
  if (result >= 0) {
    va_list arguments;
    va_start(arguments, types);
    result = sd_bus_message_appendv(message, types, arguments);
    va_end(arguments);
  }
  if (result >= 0) result = sd_bus_send(bus, message, nullptr);
  sd_bus_message_unref(message);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const char* destination = argc > 2 ? argv[2] : nullptr;
  if (mode != "broadcast" && destination == nullptr) {
    std::fprintf(stderr, "usage: %s broadcast | unicast DESTINATION | owner DESTINATION\n", argv[0]);
    return 2;
  }
  sd_bus* bus = nullptr;
  const char* self = nullptr;
  if (sd_bus_open_system(&bus) < 0 || sd_bus_get_unique_name(bus, &self) < 0) {
    std::fprintf(stderr, "no system bus\n");
    return 1;
  }
  int result = 0;
  if (mode == "owner") {
    result = Send(bus, destination, "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged", "sss",
                  "org.freedesktop.login1", "", self);
  }
  if (result >= 0) {
    result = Send(bus, destination, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                  "PrepareForShutdown", "b", 1);
  }
  if (result >= 0) result = sd_bus_flush(bus);
  sd_bus_flush_close_unref(bus);
  if (result < 0) {
    std::fprintf(stderr, "cannot send\n");
    return 1;
  }
  std::printf("sent\n");
  return 0;
}
