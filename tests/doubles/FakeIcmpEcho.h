#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/IcmpEcho.h"

namespace fakes {

// Echoes that wait until the test ends them, oldest first.
class FakeIcmpEcho : public platform::IcmpEcho {
 public:
  struct Request {
    std::string host;
    Milliseconds replyTimeout;
  };

  base::Subscription Echo(const std::string& host, Milliseconds replyTimeout, Done done) override {
    requests.push_back({host, replyTimeout});
    auto waiting = std::make_shared<Done>(std::move(done));
    waiting_.push_back(waiting);
    return base::Subscription(std::move(waiting));
  }

  // Ends the oldest echo still waiting with the result; false when none waits (an echo
  // whose handle has gone waits no more).
  bool Complete(platform::EchoStatus status, std::uint32_t roundTripMs = 0) {
    while (!waiting_.empty()) {
      const auto done = waiting_.front().lock();
      waiting_.pop_front();
      if (done) {
        (*done)({status, roundTripMs});
        return true;
      }
    }
    return false;
  }

  std::size_t Waiting() const {
    std::size_t count = 0;
    for (const auto& weak : waiting_) count += weak.expired() ? 0 : 1;
    return count;
  }

  std::vector<Request> requests;

 private:
  std::deque<std::weak_ptr<Done>> waiting_;
};

}  // namespace fakes
