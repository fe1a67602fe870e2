#pragma once

#include "platform/Clock.h"
#include "platform/UserMessages.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

// Messages with scripted answers. While a dialog is "open", whileOpen runs: the events
// the event loop would handle meanwhile (a device unplugged, a signal).
class FakeMessages : public platform::UserMessages {
 public:
  void Information(const std::string& caption, const std::string& text) override {
    shown.push_back(caption + ": " + text);
  }
  void Error(const std::string& text) override { errors.push_back(text); }
  // The next scripted answer; No once the script has run out.
  bool Question(const std::string& text) override {
    questions.push_back(text);
    RunWhileOpen();
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // The next scripted choice; cancelled once the script has run out.
  std::optional<std::string> SaveFileName(const platform::SaveFileDialog& dialog) override {
    saveDialogs.push_back(dialog);
    RunWhileOpen();
    if (chosenFiles.empty()) return std::nullopt;
    auto chosen = chosenFiles.front();
    chosenFiles.pop_front();
    return chosen;
  }

  std::vector<std::string> shown;
  std::vector<std::string> errors;
  std::vector<std::string> questions;
  std::deque<bool> answers;
  std::vector<platform::SaveFileDialog> saveDialogs;
  std::deque<std::optional<std::string>> chosenFiles;
  std::function<void()> whileOpen;

 private:
  void RunWhileOpen() {
    if (auto task = std::exchange(whileOpen, {})) task();
  }
};

}  // namespace fakes
