#pragma once

namespace platform {

// True when another instance runs in this logon session. When it returns false, this
// process holds the session's "Kestrune" lock until it ends; of starts at the same
// moment, exactly one gets false. No other user can take or plant the lock.
bool InstanceRunning();

}  // namespace platform
