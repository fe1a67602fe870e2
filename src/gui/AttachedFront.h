#pragma once

#include <optional>
#include <string>

#include "platform/UserMessages.h"
#include "platform/WindowLanguage.h"

namespace gui {

// A connection to the socket where the system service's instance takes the desktop's
// windows, made when it runs and this user may reach it; its descriptor, or -1.
struct ServiceConnection {
  std::string path;
  int descriptor = -1;
};
std::optional<ServiceConnection> ConnectToService();

// The window as a front of the system service, over that connection: the service's
// windows shown and driven through its socket, no core of this process's own. A service
// that goes away is waited for and attached to again. The QApplication must exist.
// Gives the exit code: 0 when the window was closed or the session ended, 3 when the
// service refused it. The language is the one the window is shown in.
int RunAttached(const ServiceConnection& connection, platform::UserMessages& messages,
                const platform::WindowLanguage& language);

}  // namespace gui
