#pragma once

#include <memory>
#include <utility>

namespace base {

// Keeps something going for as long as it lives: an observer registered, a timer
// running, a descriptor watched. Destroying it, or Reset(), stops it.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<void> held) : held_(std::move(held)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&&) noexcept = default;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  void Reset() { held_.reset(); }
  explicit operator bool() const { return held_ != nullptr; }

 private:
  std::shared_ptr<void> held_;
};

}  // namespace base
