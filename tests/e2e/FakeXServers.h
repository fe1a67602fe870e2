#pragma once

// X servers that misbehave, for the display probe and the toolkit: sockets under the
// abstract name xcb tries first on Linux for display ":N".

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "ReadAll.h"

namespace e2e {

inline std::string XSocketPath(int displayNumber) { return "/tmp/.X11-unix/X" + std::to_string(displayNumber); }

// Display numbers from here on are never taken by a fake server, so that a test's
// display with no server behind it cannot meet another test's fake one, run at the
// same time.
inline constexpr int kFirstUnreachableDisplay = 990;

// A listening socket on the first display number from `first` that nothing holds.
class FakeXSocket {
 public:
  explicit FakeXSocket(int first) {
    for (int number = first; number < kFirstUnreachableDisplay && display_.empty(); ++number) {
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const auto [address, length] = AbstractAddress(number);
      if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd_, 4) == 0) {
        display_ = ":" + std::to_string(number);
      } else {
        close(fd_);
        fd_ = -1;
      }
    }
  }
  ~FakeXSocket() { Close(); }
  FakeXSocket(const FakeXSocket&) = delete;
  FakeXSocket& operator=(const FakeXSocket&) = delete;

  // Connects to display ":N" as a client; -1 when nothing listens.
  static int Connect(const std::string& display) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto [address, length] = AbstractAddress(std::stoi(display.substr(1)));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
    close(fd);
    return -1;
  }

  // ":N", or empty when no number was free.
  const std::string& Display() const { return display_; }
  int Fd() const { return fd_; }
  // A client is waiting to be accepted.
  bool ClientWaits(int timeoutMs) const {
    pollfd pending{fd_, POLLIN, 0};
    return poll(&pending, 1, timeoutMs) == 1;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  static std::pair<sockaddr_un, socklen_t> AbstractAddress(int number) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = XSocketPath(number);
    std::memcpy(address.sun_path + 1, name.c_str(), name.size());
    return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
  }

  int fd_ = -1;
  std::string display_;
};

// A display number with no server behind it, neither a socket file nor the abstract
// name xcb tries first.
inline int UnreachableDisplayNumber() {
  int number = kFirstUnreachableDisplay;
  for (;; ++number) {
    if (std::filesystem::exists(XSocketPath(number))) continue;
    const int probe = FakeXSocket::Connect(":" + std::to_string(number));
    if (probe < 0) return number;
    close(probe);
  }
}

// Takes the connection and never answers: a stopped or hung server.
class SilentXServer {
 public:
  explicit SilentXServer(int first) : socket_(first) {}
  const std::string& Display() const { return socket_.Display(); }
  bool ClientWaits(int timeoutMs) const { return socket_.ClientWaits(timeoutMs); }

 private:
  FakeXSocket socket_;
};

// Answers one client's connection setup, and is gone before that client reads the
// answer: a server that resets between the display probe and the toolkit. The answer
// is the smallest a client takes: success, protocol 11.0, no screen, no format, no
// vendor.
class OneConnectionXServer {
 public:
  explicit OneConnectionXServer(int first) : socket_(first) {
    if (!socket_.Display().empty()) server_ = std::thread([this] { Serve(); });
  }
  ~OneConnectionXServer() {
    if (!server_.joinable()) return;
    // A client that says nothing ends a wait for the first one.
    const int wakeUp = FakeXSocket::Connect(Display());
    if (wakeUp >= 0) close(wakeUp);
    server_.join();
  }
  OneConnectionXServer(const OneConnectionXServer&) = delete;
  OneConnectionXServer& operator=(const OneConnectionXServer&) = delete;

  const std::string& Display() const { return socket_.Display(); }

 private:
  void Serve() {
    const int client = accept4(socket_.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    // The setup request's fixed part: byte order, protocol version, authorisation
    // lengths; then those bytes, padded.
    std::array<std::uint8_t, 12> request{};
    if (fakes::ReadAll(client, request.data(), request.size())) {
      const bool littleEndian = request[0] == 'l';
      auto word = [&](std::size_t at) {
        return littleEndian ? request[at] | request[at + 1] << 8 : request[at] << 8 | request[at + 1];
      };
      const auto padded = [](int n) { return (n + 3) & ~3; };
      std::string authorisation(static_cast<std::size_t>(padded(word(6)) + padded(word(8))), '\0');
      if (fakes::ReadAll(client, authorisation.data(), authorisation.size())) {
        // Gone for whoever comes next, before this client can come back.
        socket_.Close();
        std::array<std::uint8_t, 40> answer{};
        answer[0] = 1;  // success
        const auto put = [&](std::size_t at, unsigned value) {
          answer[at] = static_cast<std::uint8_t>(littleEndian ? value : value >> 8);
          answer[at + 1] = static_cast<std::uint8_t>(littleEndian ? value >> 8 : value);
        };
        put(2, 11);                       // protocol major version
        put(6, (answer.size() - 8) / 4);  // what follows, in words
        put(26, 0xffff);                  // maximum request length
        [[maybe_unused]] const ssize_t written = write(client, answer.data(), answer.size());
      }
    }
    close(client);
  }

  FakeXSocket socket_;
  std::thread server_;
};

}  // namespace e2e
