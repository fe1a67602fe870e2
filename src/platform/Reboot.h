#pragma once

namespace platform {

// Asks the operating system to restart the PC at once, closing the running programs
// without asking them.
class Reboot {
 public:
  virtual ~Reboot() = default;
  // True when the system accepted the request; the restart itself comes afterwards.
  virtual bool Request() = 0;
};

}  // namespace platform
