#pragma once

// The running instance's control socket: a Unix stream socket in the user's private
// runtime folder, beside the single-instance lock, and the client that talks to it.
// One request per connection: a line of bounded length; the reply is written and the
// connection closed. Only a peer of the same user, or root, is served.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/Subscription.h"
#include "platform/EventLoop.h"
#include "platform/linux/files/Files.h"

namespace platform::linux_backend {

inline constexpr char kControlSocketName[] = "Kestrune.sock";

// Everything on the loop, with non-blocking sockets: a client that sends nothing, sends
// too much or reads nothing holds up nobody and is dropped after a deadline.
class ControlSocketServer {
 public:
  // The request line, its newline taken off, and the bytes of the reply.
  using Handler = std::function<std::string(const std::string& request)>;
  // The reply to a request that is longer than the bound, or comes from another user.
  using Refusal = std::function<std::string(const std::string& why)>;

  struct Limits {
    std::size_t maxRequestBytes = 4096;
    std::chrono::milliseconds requestDeadline{2000};  // from the connection to its request line
    std::chrono::milliseconds replyDeadline{5000};    // for the client to take the reply
    std::size_t maxConnections = 16;
  };

  // Listens at path; a socket or other leftover of this user's there (from an instance
  // that was killed) is replaced, which only the lock holder may do: the caller holds
  // the single-instance lock. Listening() tells whether it worked; the log says why not.
  ControlSocketServer(EventLoop& loop, std::string path, Handler handler, Refusal refusal, Limits limits);
  ControlSocketServer(EventLoop& loop, std::string path, Handler handler, Refusal refusal)
      : ControlSocketServer(loop, std::move(path), std::move(handler), std::move(refusal), Limits{}) {}
  ~ControlSocketServer();
  ControlSocketServer(const ControlSocketServer&) = delete;
  ControlSocketServer& operator=(const ControlSocketServer&) = delete;

  bool Listening() const { return listening_.valid(); }
  const std::string& Path() const { return path_; }

 private:
  struct Connection;
  void Accept();
  void Serve(std::shared_ptr<Connection> connection);
  void Read(const std::shared_ptr<Connection>& connection);
  void Answer(const std::shared_ptr<Connection>& connection, std::string reply);
  void Write(const std::shared_ptr<Connection>& connection);
  void Drop(const std::shared_ptr<Connection>& connection);

  EventLoop& loop_;
  std::string path_;
  Handler handler_;
  Refusal refusal_;
  Limits limits_;
  FileDescriptor listening_;
  ino_t socketInode_ = 0;
  base::Subscription accepting_;
  std::list<std::shared_ptr<Connection>> connections_;
};

// What came of a request from the client's side.
struct ControlExchange {
  enum class Outcome {
    kAnswered,    // reply holds the instance's bytes
    kNoInstance,  // nothing listens in any of the folders
    kFailed,      // an instance listens but the exchange failed: error says why
  };
  Outcome outcome = Outcome::kNoInstance;
  std::string reply;
  std::string error;
};

// A private folder where an instance may listen, and the user whose instance alone is
// asked there: the caller's own, or the system service's user.
struct InstancePlace {
  std::string folder;
  uid_t owner = 0;
};

// What is at a place of another user's (the system service's) for a command: nothing,
// or its folder and control socket as that user's instance makes them (the folder a
// real one of the user's, mode 0700; the socket the user's, mode 0600), or something
// else, which is never connected to (why says what).
struct ForeignSocketCheck {
  enum class Verdict { kAbsent, kPrivate, kUnsafe };
  Verdict verdict = Verdict::kAbsent;
  std::string why;
};
ForeignSocketCheck CheckForeignControlSocket(const InstancePlace& place);

// Sends the request to the control socket at the first place (of those given, in
// order) where an instance listens, and reads the whole reply; the whole exchange ends
// by the deadline. A place of the caller's own is its private folder; one of another
// user's must pass CheckForeignControlSocket. Either way the listener must be the
// place's owner.
ControlExchange ExchangeWithInstance(const std::vector<InstancePlace>& places, const std::string& request,
                                     std::chrono::milliseconds deadline);

}  // namespace platform::linux_backend
