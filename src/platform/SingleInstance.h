#pragma once

#include <string>

namespace platform {

// True when another instance runs in this logon session. When it returns false, this
// process holds the session's "Kestrune" lock until it ends; of starts at the same
// moment, exactly one gets false. No other user can take or plant the lock.
bool InstanceRunning();

// The private folder where this process holds the lock, after InstanceRunning() gave
// false; empty when it holds none. The instance's control socket lives there.
std::string InstanceFolder();

}  // namespace platform
