/*
 * Opening a page only logs its address and returns normally, whereas setting the clipboard throws
 * std::runtime_error to its caller.
 */
#include "platform/linux/ConsoleDesktop.h"

#include <stdexcept>

#include "base/Log.h"

namespace platform::linux_backend {

void ConsoleDesktop::OpenUrl(const std::string& url) { base::LogInfo("no browser to open " + url + " in"); }

void ConsoleDesktop::SetClipboardText(const std::string&) { throw std::runtime_error("Cannot open clipboard"); }

}  // namespace platform::linux_backend
