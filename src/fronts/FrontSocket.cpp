#include "fronts/FrontSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/Log.h"

namespace fronts {
namespace {

using platform::kIoError;
using platform::kIoReadable;
using platform::kIoWritable;
using platform::linux_backend::FileDescriptor;

// Every local user may connect; the credentials decide who stays.
constexpr mode_t kSocketMode = 0666;
constexpr int kListenBacklog = 8;
constexpr std::size_t kReadChunk = 16384;
constexpr uid_t kRoot = 0;

std::optional<uid_t> PeerUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

}  // namespace

struct FrontSocketServer::Front {
  FileDescriptor socket;
  uid_t user = 0;
  FrameReader reader{kMaxFrontMessageBytes};
  std::string queued;
  std::size_t written = 0;
  bool writable = false;  // watching for room to write
  base::Subscription watch;
};

FrontSocketServer::FrontSocketServer(platform::EventLoop& loop, std::string path, Admission admission, Limits limits)
    : loop_(loop), path_(std::move(path)), admission_(std::move(admission)), limits_(limits) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.size() >= sizeof address.sun_path) {
    base::LogWarning("front socket not made, its path is too long: " + path_);
    return;
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  struct stat status {};
  if (::lstat(path_.c_str(), &status) == 0 && (status.st_uid != ::geteuid() || ::unlink(path_.c_str()) != 0)) {
    base::LogWarning("front socket not made, what is in its place cannot be replaced: " + path_);
    return;
  }
  if (!socket.valid() || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path_.c_str(), kSocketMode) != 0 || ::lstat(path_.c_str(), &status) != 0 ||
      ::listen(socket.get(), kListenBacklog) != 0) {
    base::LogWarning("front socket not made: " + path_ + ": " + std::strerror(errno));
    return;
  }
  socketInode_ = status.st_ino;
  listening_ = std::move(socket);
  accepting_ = loop_.WatchDescriptor(listening_.get(), kIoReadable, [this](unsigned) { Accept(); });
  base::LogInfo("front socket: " + path_);
}

FrontSocketServer::~FrontSocketServer() {
  if (!listening_.valid()) return;
  struct stat status {};
  if (::lstat(path_.c_str(), &status) == 0 && status.st_ino == socketInode_ && S_ISSOCK(status.st_mode)) {
    ::unlink(path_.c_str());
  }
}

void FrontSocketServer::Accept() {
  for (;;) {
    FileDescriptor accepted(::accept4(listening_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        base::LogWarning(std::string("front socket: accept failed: ") + std::strerror(errno));
      }
      return;
    }
    const std::optional<uid_t> user = PeerUser(accepted.get());
    const std::optional<std::string> refused =
        !user ? std::optional<std::string>("the peer's user is unknown") : admission_(*user);
    if (refused) {
      base::LogWarning("front refused (uid " + (user ? std::to_string(*user) : std::string("unknown")) + "): " +
                       *refused);
      Refuse(std::move(accepted), *refused);
      continue;
    }
    if (fronts_.size() >= limits_.maxFronts) {
      base::LogWarning("front refused: " + std::to_string(limits_.maxFronts) + " windows are attached already");
      Refuse(std::move(accepted), "as many windows as the service takes are attached already");
      continue;
    }
    const FrontId id = nextFront_++;
    auto front = std::make_unique<Front>();
    front->socket = std::move(accepted);
    front->user = *user;
    Front& connection = *front;
    fronts_.emplace(id, std::move(front));
    Watch(id, connection);
    base::LogInfo("front attached: a window of uid " + std::to_string(*user));
    if (service) service->Attached(id);
  }
}

void FrontSocketServer::Refuse(FileDescriptor socket, const std::string& why) {
  const std::string frame = EncodeFrame(Refused{why});
  [[maybe_unused]] const ssize_t sent = ::send(socket.get(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void FrontSocketServer::Watch(FrontId id, Front& front) {
  const unsigned events = kIoReadable | (front.writable ? kIoWritable : 0u);
  // One watch per descriptor: the old one goes before the new one is made.
  front.watch.Reset();
  front.watch = loop_.WatchDescriptor(front.socket.get(), events, [this, id](unsigned ready) {
    const auto found = fronts_.find(id);
    if (found == fronts_.end()) return;
    if (ready & kIoWritable) Write(*found->second);
    if (fronts_.count(id) != 0 && (ready & (kIoReadable | kIoError))) Read(id);
  });
}

void FrontSocketServer::Read(FrontId id) {
  char chunk[kReadChunk];
  for (;;) {
    const auto found = fronts_.find(id);
    if (found == fronts_.end()) return;
    Front& front = *found->second;
    const ssize_t got = ::read(front.socket.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) return Drop(id, got == 0 ? "the window went" : std::string("read failed: ") + std::strerror(errno));
    front.reader.Feed(std::string_view(chunk, static_cast<std::size_t>(got)));
    while (fronts_.count(id) != 0) {
      std::optional<std::string> body = front.reader.Next();
      if (front.reader.Broken()) return Drop(id, "it sent a message over the bound");
      if (!body) break;
      if (service) service->Received(id, *body);
    }
  }
}

void FrontSocketServer::Send(FrontId id, std::string frame) {
  const auto found = fronts_.find(id);
  if (found == fronts_.end()) return;
  Front& front = *found->second;
  if (front.queued.size() - front.written + frame.size() > limits_.maxQueuedBytes) {
    return Drop(id, "it takes what the service sends too slowly");
  }
  front.queued.append(frame);
  Write(front);
}

void FrontSocketServer::Write(Front& front) {
  while (front.written < front.queued.size()) {
    const ssize_t sent = ::send(front.socket.get(), front.queued.data() + front.written,
                                front.queued.size() - front.written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Gone: the read side hears of it and drops the front.
    if (sent < 0) {
      front.queued.clear();
      front.written = 0;
      break;
    }
    front.written += static_cast<std::size_t>(sent);
  }
  if (front.written == front.queued.size()) {
    front.queued.clear();
    front.written = 0;
  }
  const bool waiting = !front.queued.empty();
  if (waiting == front.writable) return;
  front.writable = waiting;
  for (auto& [id, held] : fronts_) {
    if (held.get() == &front) return Watch(id, front);
  }
}

void FrontSocketServer::Drop(FrontId id, const std::string& why) {
  const auto found = fronts_.find(id);
  if (found == fronts_.end()) return;
  base::LogInfo("front detached (uid " + std::to_string(found->second->user) + "): " + why);
  // Later than the callback that may be under way for it.
  std::shared_ptr<Front> gone(std::move(found->second));
  fronts_.erase(found);
  loop_.Post([gone] {});
  if (service) service->Detached(id);
}

std::optional<std::string> FrontAdmission(uid_t user) {
  if (user == kRoot || user == ::geteuid()) return std::nullopt;
  // Read from logind's files under /run: no bus call, nothing to wait for.
  if (sd_uid_is_on_seat(user, 1, nullptr) > 0) return std::nullopt;
  return "uid " + std::to_string(user) + " has no active session on a seat of this machine";
}

}  // namespace fronts
