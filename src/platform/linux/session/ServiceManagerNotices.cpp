#include "platform/linux/session/ServiceManagerNotices.h"

#include <systemd/sd-daemon.h>

namespace platform::linux_backend {
namespace {

// A status line is one line of the service manager's KEY=VALUE message.
std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

}  // namespace

void ServiceManagerNotices::Ready() { sd_notify(0, "READY=1"); }

void ServiceManagerNotices::Status(const std::string& line) {
  const std::string status = OneLine(line);
  if (status == status_) return;
  status_ = status;
  sd_notify(0, ("STATUS=" + status).c_str());
}

void ServiceManagerNotices::Stopping() {
  if (stopping_) return;
  stopping_ = true;
  sd_notify(0, "STOPPING=1");
}

}  // namespace platform::linux_backend
