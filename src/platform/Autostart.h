#pragma once

#include <string>

namespace platform {

// Starting the program when the user logs on.
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Registers this executable to start at logon under name, or removes the
  // registration of that name. Never reports a failure: what cannot be done is skipped.
  virtual void SetAutostart(const std::string& name, bool enable) = 0;
};

}  // namespace platform
