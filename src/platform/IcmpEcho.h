#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/Subscription.h"

namespace platform {

// How one echo request ended. Only Reply is an answer; Error stands for an echo that
// could not be made at all (a name that does not resolve, no socket, a failed send):
// the echo client's own error, after which a ping run goes no further.
enum class EchoStatus { Reply, TimedOut, Unreachable, TimeToLiveExceeded, OtherStatus, Error };

struct EchoResult {
  EchoStatus status = EchoStatus::Error;
  // From sending the request to receiving its reply, in whole milliseconds; 0 unless
  // the status is Reply.
  std::uint32_t roundTripMs = 0;
};

// ICMP echo: one request to a host, and the reply that answers that very request.
class IcmpEcho {
 public:
  using Milliseconds = std::chrono::milliseconds;
  using Done = std::function<void(const EchoResult& result)>;

  virtual ~IcmpEcho() = default;

  // Sends one echo request to host (a name, or an IPv4 or IPv6 address) and calls done
  // once, on the loop's thread and never from within this call, with how it ended; it
  // waits at most replyTimeout for the reply once the request is out. Destroying the
  // handle cancels the echo: done is not called.
  [[nodiscard]] virtual base::Subscription Echo(const std::string& host, Milliseconds replyTimeout, Done done) = 0;
};

}  // namespace platform
