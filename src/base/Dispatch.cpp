#include "base/Dispatch.h"

#include <utility>

#include "base/Log.h"

namespace base {
namespace {

std::function<void(const std::string&)>& UncaughtErrorDisplay() {
  static std::function<void(const std::string&)> display;
  return display;
}

}  // namespace

std::function<void(const std::string& message)> SetUncaughtErrorDisplay(
    std::function<void(const std::string& message)> display) {
  return std::exchange(UncaughtErrorDisplay(), std::move(display));
}

void ShowUncaughtError(const std::string& message) {
  LogError("error shown: " + message);
  if (!UncaughtErrorDisplay()) return;
  // The display itself must not throw into the loop that called it.
  try {
    UncaughtErrorDisplay()(message);
  } catch (...) {
  }
}

}  // namespace base
