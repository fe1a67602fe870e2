/*
 * Subscribers are listed by weak pointer while the returned subscription owns the callback, so
 * dropping the subscription is enough to stop its notices.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/DeviceNotices.h"

// Device-change notices that the test raises by hand, to each subscriber still holding
// its subscription.
class ManualNotices : public platform::DeviceNotices {
 public:
  base::Subscription Subscribe(std::function<void()> onNotice) override {
    auto subscriber = std::make_shared<std::function<void()>>(std::move(onNotice));
    subscribers_.push_back(subscriber);
    return base::Subscription(std::move(subscriber));
  }
  void Raise() {
    for (const auto& weak : subscribers_) {
      // The locked pointer keeps the callback alive while it runs, even if it drops its own
      // subscription.
      if (const auto subscriber = weak.lock()) (*subscriber)();
    }
  }
  std::size_t Listening() const {
    // Expired entries stay listed, so the list's size would overcount: two subscribers with one
    // dropped give 1.
    return static_cast<std::size_t>(
        std::count_if(subscribers_.begin(), subscribers_.end(), [](const auto& weak) { return !weak.expired(); }));
  }

 private:
  std::vector<std::weak_ptr<std::function<void()>>> subscribers_;
};
