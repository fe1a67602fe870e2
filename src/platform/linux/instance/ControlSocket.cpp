/*
 * Serves one-line requests on a Unix stream socket from the event loop, and holds the waiting
 * client that sends such a request and collects the reply. On the server side Accept checks the
 * peer and hands the connection to Serve, whose watch drives Read until a line is whole; Answer
 * then takes the handler's or the refusal's text, Write sends it, resuming when the socket has
 * room, and Drop closes. On the client side ExchangeWithInstance tries the places in order, checks
 * folder and listener, and takes the closing of the stream as the end of the reply.
 */
#include "platform/linux/instance/ControlSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Log.h"
#include "platform/linux/instance/RuntimeFolder.h"

namespace platform::linux_backend {
namespace {

// The server sets this mode after bind and CheckForeignControlSocket demands exactly it, so a
// change here makes clients refuse sockets made by instances with the old value.
constexpr mode_t kSocketMode = 0600;
constexpr int kListenBacklog = 16;
// Connections taken per wake-up, at most a backlog's worth: clients that connect
// without end must not keep the loop here, away from its other sources.
constexpr int kMaxAcceptsPerWakeup = kListenBacklog;
constexpr std::size_t kReadChunk = 4096;
// What a client takes from an instance at most: the report log is the longest reply.
constexpr std::size_t kMaxReplyBytes = 64u << 20;
constexpr uid_t kRoot = 0;
// Has to equal the mode OpenPrivateFolder gives the folder, or a command to another user's
// instance finds its folder unsafe.
constexpr mode_t kFolderMode = 0700;
// Takes in the setuid, setgid and sticky bits, so a folder of mode 01700 does not pass for 0700.
constexpr mode_t kPermissionBits = 07777;

// The path must leave room for its terminating zero: with Linux's 108-byte sun_path, 107 bytes fit
// and 108 are refused rather than cut to another name.
bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The kernel supplies these credentials, not the peer: for an accepted socket those of the process
// that connected, for a client's socket those of the one that called listen. Both callers treat an
// empty result as a refusal.
std::optional<uid_t> PeerUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

// The same user, or root: nobody else may drive the instance.
bool Trusted(uid_t user) { return user == ::geteuid() || user == kRoot; }

// The file type bits are masked off first, so st_mode 0100644 gives "0644": four digits and the
// terminator, within the 8 bytes.
std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & kPermissionBits));
  return text;
}

// Whether what status describes is of the kind wanted, the owner's, with that mode;
// what is wrong with it when not.
std::optional<std::string> PrivateEntryProblem(const struct stat& status, mode_t kind, const char* kindName,
                                               uid_t owner, mode_t mode) {
  if ((status.st_mode & S_IFMT) != kind) return std::string("it is no ") + kindName;
  if (status.st_uid != owner) {
    return "it belongs to uid " + std::to_string(status.st_uid) + ", not " + std::to_string(owner);
  }
  // Equality, not an upper bound: a stricter mode such as 0500 where 0700 is wanted is a problem
  // too.
  if ((status.st_mode & kPermissionBits) != mode) {
    return "its mode is " + ModeText(status.st_mode) + ", not " + ModeText(mode);
  }
  return std::nullopt;
}

// Clamped at 0 because poll takes a negative timeout as waiting forever. The cast truncates, so
// 0.9 ms left counts as 0 and poll just looks once.
int MillisecondsLeft(std::chrono::steady_clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Waits for the descriptor until the end; false when the time is up or poll failed.
bool AwaitReady(int fd, short events, std::chrono::steady_clock::time_point end) {
  for (;;) {
    pollfd watched{fd, events, 0};
    // The time left is worked out anew on each round, so signals that interrupt poll cannot
    // stretch the wait past the end.
    const int ready = ::poll(&watched, 1, MillisecondsLeft(end));
    // Errors and hang-ups also make poll return above 0, so true means that there is something to
    // learn from the descriptor, not that the next call succeeds.
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

// Owned by connections_; the subscriptions inside belong to the connection, so their callbacks
// hold it weakly, as a shared pointer there would keep it alive through itself.
struct ControlSocketServer::Connection {
  FileDescriptor socket;
  std::string received;
  std::string reply;
  // Bytes of reply already sent, where the next Write goes on.
  std::size_t written = 0;
  bool answered = false;
  base::Subscription watch;
  base::Subscription deadline;
};

ControlSocketServer::ControlSocketServer(EventLoop& loop, std::string path, Handler handler, Refusal refusal,
                                         Limits limits)
    : loop_(loop),
      path_(std::move(path)),
      handler_(std::move(handler)),
      refusal_(std::move(refusal)),
      limits_(limits) {
  sockaddr_un address{};
  if (!FillAddress(path_, address)) {
    base::LogWarning("control socket not made, its path is too long: " + path_);
    return;
  }
  // Kept in a local until every step has worked: an early return closes it and leaves listening_
  // invalid, which makes Listening() false and the destructor return at once.
  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    base::LogWarning(std::string("control socket not made: ") + std::strerror(errno));
    return;
  }
  // A leftover of an instance that was killed. The folder is the user's own, so what is
  // there is the user's too; the lock we hold says no instance listens on it.
  struct stat status {};
  // lstat and unlink act on a link itself, not on its target. A directory in this place makes
  // unlink fail, and the socket is then not made.
  if (::lstat(path_.c_str(), &status) == 0) {
    if (status.st_uid != ::geteuid() || ::unlink(path_.c_str()) != 0) {
      base::LogWarning("control socket not made, what is in its place cannot be replaced: " + path_);
      return;
    }
    base::LogInfo("control socket left over by an earlier instance replaced: " + path_);
  }
  // The order matters: until listen, connects are refused, so nobody gets in while the socket
  // still has the mode the umask gave it. The lstat after bind fetches the inode of the new entry.
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path_.c_str(), kSocketMode) != 0 || ::lstat(path_.c_str(), &status) != 0 ||
      ::listen(socket.get(), kListenBacklog) != 0) {
    base::LogWarning("control socket not made: " + path_ + ": " + std::strerror(errno));
    return;
  }
  // Lets the destructor tell this socket from one that a later instance has bound under the same
  // name.
  socketInode_ = status.st_ino;
  listening_ = std::move(socket);
  accepting_ = loop_.WatchDescriptor(listening_.get(), kIoReadable, [this](unsigned) { Accept(); });
  base::LogInfo("control socket: " + path_);
}

// The name goes with the instance, unless another has bound its own there since.
ControlSocketServer::~ControlSocketServer() {
  if (!listening_.valid()) return;
  struct stat status {};
  if (::lstat(path_.c_str(), &status) == 0 && status.st_ino == socketInode_ && S_ISSOCK(status.st_mode)) {
    ::unlink(path_.c_str());
  }
}

void ControlSocketServer::Accept() {
  for (int accepts = 0; accepts < kMaxAcceptsPerWakeup; ++accepts) {
    FileDescriptor accepted(::accept4(listening_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted.valid()) {
      // These failures use up one of the pass's accepts as well, so the loop stays bounded even if
      // they repeat.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        base::LogWarning(std::string("control socket: accept failed: ") + std::strerror(errno));
      }
      return;
    }
    // Checked after accepting, so the excess client leaves the backlog; its descriptor closes at
    // the end of this round and it sees the stream end without a reply. With a limit of 16, the
    // 17th is turned away.
    if (connections_.size() >= limits_.maxConnections) {
      base::LogWarning("control socket: too many connections at once, one refused");
      continue;
    }
    auto connection = std::make_shared<Connection>();
    connection->socket = std::move(accepted);
    // Listed before the peer is checked, because a refused peer may also need time to take its
    // reply: it counts towards the limit until Drop removes it.
    connections_.push_back(connection);
    const std::optional<uid_t> user = PeerUser(connection->socket.get());
    if (!user || !Trusted(*user)) {
      base::LogWarning("control request refused: the peer is another user (uid " +
                       (user ? std::to_string(*user) : std::string("unknown")) + ")");
      Answer(connection, refusal_("permission denied: the instance takes commands only from its own user"));
      continue;
    }
    Serve(connection);
  }
}

void ControlSocketServer::Serve(std::shared_ptr<Connection> connection) {
  const std::weak_ptr<Connection> weak = connection;
  // One timer for the whole line: Read does not restart it, so a client sending a byte now and
  // then is dropped all the same.
  connection->deadline = loop_.StartTimer(limits_.requestDeadline, [this, weak] {
    if (const auto held = weak.lock()) {
      base::LogWarning("control socket: a client sent no request in time, dropped");
      Drop(held);
    }
  });
  connection->watch = loop_.WatchDescriptor(connection->socket.get(), kIoReadable, [this, weak](unsigned) {
    if (const auto held = weak.lock()) Read(held);
  });
}

// Collects bytes over as many wake-ups as the line needs, and leaves when the socket is empty, the
// client is gone, or an answer has been given.
void ControlSocketServer::Read(const std::shared_ptr<Connection>& connection) {
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t got = ::read(connection->socket.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) {
      // The client went before its line was whole: nothing to do for it.
      if (got < 0 || !connection->received.empty()) base::LogWarning("control socket: partial request dropped");
      Drop(connection);
      return;
    }
    connection->received.append(chunk, static_cast<std::size_t>(got));
    const std::size_t end = connection->received.find('\n');
    // The newline must lie within the bound: with 4096, a line of 4095 bytes plus its newline
    // passes, while 4096 bytes without a newline are refused below.
    if (end != std::string::npos && end < limits_.maxRequestBytes) {
      // Whatever came after the newline is cut off here, as a connection carries one request.
      connection->received.resize(end);
      // The handler runs here on the loop, so other sources wait until it returns.
      Answer(connection, handler_(connection->received));
      return;
    }
    if (connection->received.size() >= limits_.maxRequestBytes) {
      base::LogWarning("control socket: request longer than " + std::to_string(limits_.maxRequestBytes) +
                       " bytes refused");
      Answer(connection, refusal_("request too long"));
      return;
    }
  }
}

// Written at once as far as the socket takes it (so that a reply to quit is out before
// the loop ends), the rest as the client reads, by the deadline.
void ControlSocketServer::Answer(const std::shared_ptr<Connection>& connection, std::string reply) {
  connection->reply = std::move(reply);
  connection->answered = true;
  connection->received.clear();
  connection->received.shrink_to_fit();
  // Reading ends here: input that still arrives must not lead to a second answer.
  connection->watch.Reset();
  ::shutdown(connection->socket.get(), SHUT_RD);
  Write(connection);
  // Write has already dropped the connection if the reply went out whole or the client is gone; an
  // invalid socket is the sign of it, and there is nothing left to watch.
  if (!connection->socket.valid()) return;
  const std::weak_ptr<Connection> weak = connection;
  // Takes the place of the request deadline, which would otherwise cut off a client that is still
  // reading its reply.
  connection->deadline = loop_.StartTimer(limits_.replyDeadline, [this, weak] {
    if (const auto held = weak.lock()) {
      base::LogWarning("control socket: a client did not take its reply in time, dropped");
      Drop(held);
    }
  });
  connection->watch = loop_.WatchDescriptor(connection->socket.get(), kIoWritable, [this, weak](unsigned) {
    if (const auto held = weak.lock()) Write(held);
  });
}

// Called by Answer and again whenever the socket has room. If 6000 of 10000 bytes went out, it
// returns with written at 6000 and the next call sends the other 4000. An empty reply goes
// straight to Drop.
void ControlSocketServer::Write(const std::shared_ptr<Connection>& connection) {
  while (connection->written < connection->reply.size()) {
    // MSG_NOSIGNAL turns a vanished client into an EPIPE error; without it SIGPIPE would by
    // default end the process.
    const ssize_t sent = ::send(connection->socket.get(), connection->reply.data() + connection->written,
                                connection->reply.size() - connection->written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (sent < 0) break;  // the client is gone
    connection->written += static_cast<std::size_t>(sent);
  }
  // Reached when all is sent and also after a send error. The close tells the client that the
  // reply is complete, since no length is sent.
  Drop(connection);
}

// Callers pass a shared pointer held outside the list, so the connection outlives its removal. The
// watch ends before the descriptor closes, as the kernel may give the same number to a new one.
void ControlSocketServer::Drop(const std::shared_ptr<Connection>& connection) {
  connection->watch.Reset();
  connection->deadline.Reset();
  connection->socket = FileDescriptor();
  connections_.remove(connection);
}

ForeignSocketCheck CheckForeignControlSocket(const InstancePlace& place) {
  using Verdict = ForeignSocketCheck::Verdict;
  const auto unsafe = [](const std::string& path, const std::string& why) {
    return ForeignSocketCheck{Verdict::kUnsafe, path + ": " + why};
  };
  struct stat status {};
  if (::lstat(place.folder.c_str(), &status) != 0) {
    // No folder means no instance: the default result is kAbsent, and the client goes on to the
    // next place.
    if (errno == ENOENT) return {};
    return unsafe(place.folder, std::strerror(errno));
  }
  if (const auto problem = PrivateEntryProblem(status, S_IFDIR, "folder", place.owner, kFolderMode)) {
    return unsafe(place.folder, *problem);
  }
  // The socket is looked at in the folder opened, whatever the name points to by now.
  const FileDescriptor folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid() || ::fstat(folder.get(), &status) != 0) return unsafe(place.folder, std::strerror(errno));
  // Repeated on the opened folder, because the name may have come to mean another one between
  // lstat and open.
  if (const auto problem = PrivateEntryProblem(status, S_IFDIR, "folder", place.owner, kFolderMode)) {
    return unsafe(place.folder, *problem);
  }
  const std::string socketPath = place.folder + "/" + kControlSocketName;
  // Looks the name up relative to the opened folder, and without following links, so a link to a
  // proper socket fails the kind check below.
  if (::fstatat(folder.get(), kControlSocketName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return unsafe(socketPath, std::strerror(errno));
  }
  if (const auto problem = PrivateEntryProblem(status, S_IFSOCK, "socket", place.owner, kSocketMode)) {
    return unsafe(socketPath, *problem);
  }
  return {Verdict::kPrivate, {}};
}

ControlExchange ExchangeWithInstance(const std::vector<InstancePlace>& places, const std::string& request,
                                     std::chrono::milliseconds deadline) {
  // One end for all places and all steps: time spent waiting at one place is gone for the next.
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (const InstancePlace& place : places) {
    const std::string& folder = place.folder;
    if (place.owner == ::geteuid()) {
      // With false the folder is neither made nor replaced, so asking for an instance leaves no
      // new folder behind. The descriptor closes at once; just its validity counts.
      if (!OpenPrivateFolder(folder, false).valid()) continue;
    } else {
      const ForeignSocketCheck check = CheckForeignControlSocket(place);
      if (check.verdict == ForeignSocketCheck::Verdict::kAbsent) continue;
      if (check.verdict == ForeignSocketCheck::Verdict::kUnsafe) {
        // An unsafe place ends the search instead of being skipped, so the caller learns the
        // reason and no later place is asked.
        return {ControlExchange::Outcome::kFailed, {}, "the control socket is not used, " + check.why};
      }
    }
    sockaddr_un address{};
    if (!FillAddress(folder + "/" + kControlSocketName, address)) continue;
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return {ControlExchange::Outcome::kFailed, {}, std::strerror(errno)};
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // No socket, or one nobody listens on any more: no instance there.
      if (errno == ENOENT || errno == ECONNREFUSED) continue;
      // A full backlog: the instance is there but busy.
      if (errno != EAGAIN && errno != EINPROGRESS) {
        return {ControlExchange::Outcome::kFailed, {}, std::string("cannot connect: ") + std::strerror(errno)};
      }
      if (!AwaitReady(socket.get(), POLLOUT, end)) {
        return {ControlExchange::Outcome::kFailed, {}, "the instance did not take the connection in time"};
      }
    }
    const std::optional<uid_t> user = PeerUser(socket.get());
    // Checked before the first byte of the request leaves. Unlike the server's check, root is not
    // accepted here unless it is the place's owner.
    if (!user || *user != place.owner) {
      return {ControlExchange::Outcome::kFailed, {}, "the socket's listener is another user: " + folder};
    }
    std::size_t sent = 0;
    // The request goes out as given: no newline is added, and the server does not call its handler
    // before it has seen one.
    while (sent < request.size()) {
      if (!AwaitReady(socket.get(), POLLOUT, end)) {
        return {ControlExchange::Outcome::kFailed, {}, "the instance did not take the request in time"};
      }
      const ssize_t written = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // An instance that refuses answers at once and closes without reading: its
      // answer is waiting to be read all the same.
      if (written < 0 && errno == EPIPE) break;
      if (written < 0) return {ControlExchange::Outcome::kFailed, {}, std::string("send: ") + std::strerror(errno)};
      sent += static_cast<std::size_t>(written);
    }
    std::string reply;
    char chunk[kReadChunk];
    for (;;) {
      if (!AwaitReady(socket.get(), POLLIN, end)) {
        return {ControlExchange::Outcome::kFailed, {}, "the instance did not answer in time"};
      }
      const ssize_t got = ::read(socket.get(), chunk, sizeof chunk);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Closed with our request unread, the instance's end reports a reset once its
      // answer has been read: the answer is whole.
      const bool endOfAnswer = got == 0 || (got < 0 && errno == ECONNRESET && !reply.empty());
      // A reset before any byte of a reply does not count as an answer and falls through to the
      // read error below.
      if (endOfAnswer) return {ControlExchange::Outcome::kAnswered, std::move(reply), {}};
      if (got < 0) return {ControlExchange::Outcome::kFailed, {}, std::string("read: ") + std::strerror(errno)};
      // Tested before appending, so the reply held never exceeds 67108864 bytes.
      if (reply.size() + static_cast<std::size_t>(got) > kMaxReplyBytes) {
        return {ControlExchange::Outcome::kFailed, {}, "the instance's reply is too long"};
      }
      reply.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // Every place was passed over, or none was given: the default outcome is kNoInstance.
  return {};
}

}  // namespace platform::linux_backend
