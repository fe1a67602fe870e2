#include "platform/linux/ConsoleMessages.h"

#include "base/Log.h"

namespace platform::linux_backend {

void ConsoleMessages::Information(const std::string& caption, const std::string& text) {
  base::LogInfo(caption + ": " + text);
}

// The top-level display has already logged the error itself.
void ConsoleMessages::Error(const std::string&) {}

// A question answered No, or a file not saved, is an action that did not happen: worth a
// notice.
bool ConsoleMessages::Question(const std::string& text) {
  base::LogNotice("no display to ask, answered No: " + text);
  return false;
}

std::optional<std::string> ConsoleMessages::SaveFileName(const SaveFileDialog&) {
  base::LogNotice("no display to choose a file in, nothing saved");
  return std::nullopt;
}

}  // namespace platform::linux_backend
