#include "platform/linux/ConsoleMessages.h"

#include "base/Log.h"

namespace platform::linux_backend {

void ConsoleMessages::Information(const std::string& caption, const std::string& text) {
  base::LogInfo(caption + ": " + text);
}

// The top-level display has already logged the error itself.
void ConsoleMessages::Error(const std::string&) {}

}  // namespace platform::linux_backend
