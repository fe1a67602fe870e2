#pragma once

// The program's top-level error display. An error that escapes a handler run for a
// user's action, a timer, a device or a posted task is shown there, and the program
// goes on with the next event: nothing that a handler throws may stop the heartbeat.

#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace base {

// Gives the display it replaces.
std::function<void(const std::string& message)> SetUncaughtErrorDisplay(
    std::function<void(const std::string& message)> display);
void ShowUncaughtError(const std::string& message);

// Runs a bound handler (if any) on behalf of an event, sending what escapes it to the
// top-level error display.
template <typename Callable, typename... Args>
void Dispatch(const Callable& handler, Args&&... args) {
  if constexpr (std::is_constructible_v<bool, const Callable&>) {
    if (!handler) return;
  }
  try {
    handler(std::forward<Args>(args)...);
  } catch (const std::exception& error) {
    ShowUncaughtError(error.what());
  } catch (...) {
    ShowUncaughtError("Unknown error");
  }
}

}  // namespace base
