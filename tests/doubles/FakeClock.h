#pragma once

#include "platform/Clock.h"
#include "platform/UserMessages.h"

#include <string>
#include <vector>

namespace fakes {

class FakeClock : public platform::Clock {
 public:
  platform::LocalDateTime Now() const override {
    ++reads;
    return now;
  }
  platform::LocalDateTime now{2024, 3, 15, 10, 5, 0};
  mutable int reads = 0;
};

class FakeMessages : public platform::UserMessages {
 public:
  void Information(const std::string& caption, const std::string& text) override {
    shown.push_back(caption + ": " + text);
  }
  void Error(const std::string& text) override { errors.push_back(text); }
  std::vector<std::string> shown;
  std::vector<std::string> errors;
};

}  // namespace fakes
