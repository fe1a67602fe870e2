#pragma once

// Commands typed on a machine where the program runs as the system service: as its own
// user, with its private folder under /run, not in the caller's. Root may send it
// commands (the instance serves root); anyone else is told that it runs and that its
// commands need root.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/instance/ControlSocket.h"

namespace platform::linux_backend {

// The user the system service runs as, as this build installs it.
const char* SystemServiceUser();

// The service's private folder, owned by its user, as this build installs the unit;
// nullopt when that user does not exist here (no service can be running).
std::optional<InstancePlace> SystemServicePlace();

inline constexpr char kFrontSocketName[] = "Kestrune-front.sock";

// The socket the desktop's windows attach to the service through: in its runtime
// directory, beside its private folder.
std::string ServiceFrontSocketPath(const InstancePlace& service);

// Where a command of the caller's looks for an instance, in order: the caller's own
// private folders, then, for root alone, the system service's.
std::vector<InstancePlace> CommandPlaces(const std::vector<std::string>& ownFolders, uid_t caller,
                                         const std::optional<InstancePlace>& service);

// Whether the service runs where this caller's commands may not go: the caller is not
// root and the service's runtime directory (the folder holding its private one, which
// the service manager makes for the service's run) is there, its user's.
bool ServiceOutOfReach(const InstancePlace& service, uid_t caller);

}  // namespace platform::linux_backend
