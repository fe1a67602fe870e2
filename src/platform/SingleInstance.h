#pragma once

namespace platform {

// True when another instance runs in this logon session. When it returns false, this
// process holds the session's "Kestrune" lock until it ends.
bool InstanceRunning();

}  // namespace platform
