#pragma once

#include <string>

namespace platform::linux_backend {

// The user's configuration folder of the XDG base directory rules: $XDG_CONFIG_HOME
// when it holds an absolute path, else ~/.config; empty when no home can be found.
std::string XdgConfigHome();

}  // namespace platform::linux_backend
