#include "platform/linux/net/HostResolver.h"

#include <netdb.h>
#include <pthread.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::linux_backend {
namespace {

std::optional<SocketAddress> FirstAddress(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One entry per address rather than one per socket type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  std::optional<SocketAddress> address;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) || entry->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    address.emplace();
    std::memcpy(&address->storage, entry->ai_addr, entry->ai_addrlen);
    address->length = entry->ai_addrlen;
    break;
  }
  freeaddrinfo(found);
  return address;
}

}  // namespace

// Shared by the resolver and its threads. The loop is reached only under the lock and
// only while the resolver lives, so a late thread never touches a loop that is gone.
struct HostResolver::Mailbox {
  std::mutex mutex;
  EventLoop* loop = nullptr;
  std::size_t running = 0;
  std::size_t maxThreads = 0;

  // False once the resolver has gone: a result posted before it went is dropped too.
  bool Open() {
    const std::lock_guard lock(mutex);
    return loop != nullptr;
  }
};

HostResolver::HostResolver(EventLoop& loop, std::size_t maxThreads)
    : loop_(loop), mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->loop = &loop;
  mailbox_->maxThreads = maxThreads;
}

HostResolver::~HostResolver() {
  const std::lock_guard lock(mailbox_->mutex);
  mailbox_->loop = nullptr;
}

base::Subscription HostResolver::Resolve(const std::string& host, Resolved onResolved) {
  auto request = std::make_shared<Resolved>(std::move(onResolved));
  const std::weak_ptr<Resolved> requester = request;
  const auto refuse = [this, requester] {
    loop_.Post([requester] {
      if (const auto waiting = requester.lock()) (*waiting)(std::nullopt);
    });
  };
  {
    const std::lock_guard lock(mailbox_->mutex);
    if (mailbox_->running >= mailbox_->maxThreads) {
      refuse();
      return base::Subscription(std::move(request));
    }
    ++mailbox_->running;
  }
  // The thread takes every signal blocked: those the loop watches must reach the loop.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    std::thread([mailbox = mailbox_, host, requester] {
      const std::optional<SocketAddress> address = FirstAddress(host);
      const std::lock_guard lock(mailbox->mutex);
      --mailbox->running;
      if (mailbox->loop == nullptr) return;
      mailbox->loop->Post([mailbox, requester, address] {
        if (const auto waiting = requester.lock(); waiting && mailbox->Open()) (*waiting)(address);
      });
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the name cannot be resolved now.
    {
      const std::lock_guard lock(mailbox_->mutex);
      --mailbox_->running;
    }
    refuse();
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return base::Subscription(std::move(request));
}

}  // namespace platform::linux_backend
