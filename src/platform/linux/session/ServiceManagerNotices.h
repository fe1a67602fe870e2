#pragma once

// What the service manager hears from the program through sd_notify: that start-up is
// done, a one-line status for `systemctl status`, and that the program stops. Without a
// service manager (NOTIFY_SOCKET unset) each is nothing. The keep-alive pings are the
// event loop's own (SdEventLoop).

#include <string>

namespace platform::linux_backend {

class ServiceManagerNotices {
 public:
  void Ready();
  // Sent only when it differs from the last status sent.
  void Status(const std::string& line);
  // Sent once, however many ways out the program takes.
  void Stopping();

 private:
  std::string status_;
  bool stopping_ = false;
};

}  // namespace platform::linux_backend
