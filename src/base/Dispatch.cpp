#include "base/Dispatch.h"

#include "base/Log.h"

namespace base {
namespace {

std::function<void(const std::string&)>& UncaughtErrorDisplay() {
  static std::function<void(const std::string&)> display;
  return display;
}

}  // namespace

void SetUncaughtErrorDisplay(std::function<void(const std::string& message)> display) {
  UncaughtErrorDisplay() = std::move(display);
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
