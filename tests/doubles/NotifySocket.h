#pragma once

// The service manager's end of sd_notify, for one test: a datagram socket in a fresh
// folder, named by NOTIFY_SOCKET for the program under test, whose messages the test
// reads.

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

class NotifySocket {
 public:
  NotifySocket() {
    char pattern[] = "/tmp/kestrune-notify-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    path_ = folder_ + "/notify";
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool Bound() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  std::string Variable() const { return "NOTIFY_SOCKET=" + path_; }

  // The next message, or nullopt when none comes within the timeout.
  std::optional<std::string> Next(std::chrono::milliseconds timeout) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t count = recv(fd_, buffer, sizeof buffer, 0);
    if (count < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(count));
  }

  // Reads messages until one is exactly the expected one; false when the timeout
  // passes first. What came before it is left in seen.
  bool WaitFor(const std::string& expected, std::chrono::milliseconds timeout, std::string* seen = nullptr) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const std::optional<std::string> message = Next(left);
      if (!message) return false;
      if (*message == expected) return true;
      if (seen != nullptr) *seen += *message + "\n";
    }
  }

  // Throws away what has come so far.
  void Drain() {
    while (Next(std::chrono::milliseconds(0))) {
    }
  }

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
};
