#pragma once

#include <optional>
#include <string>

#include "platform/UserMessages.h"

namespace gui {

// Where the system service's instance takes the desktop's windows, when it runs and this
// user may reach its socket.
std::optional<std::string> AttachableService();

// The window as a front of the system service: the service's windows shown and driven
// through its socket, no core of this process's own. A service that goes away is
// waited for and attached to again. The QApplication must exist. Gives the exit code:
// 0 when the window was closed or the session ended, 3 when the service refused it.
int RunAttached(const std::string& socketPath, platform::UserMessages& messages);

}  // namespace gui
