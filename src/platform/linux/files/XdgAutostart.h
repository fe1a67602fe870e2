#pragma once

// Starting at logon through the XDG autostart rules: a desktop entry in the user's
// autostart folder, one per executable path, so that two copies of the program in two
// folders keep two entries.

#include <string>

#include "platform/Autostart.h"
#include "platform/ExecutablePath.h"

namespace platform::linux_backend {

class XdgAutostart : public platform::Autostart {
 public:
  // autostartFolder is $XDG_CONFIG_HOME/autostart; empty when no home is known, and
  // then nothing is registered.
  XdgAutostart(const platform::ExecutablePath& executable, std::string autostartFolder)
      : executable_(executable), folder_(std::move(autostartFolder)) {}

  // The entry is named after name; it starts the executable's whole current path. It
  // is written or removed on the file worker, after the edits queued before.
  void SetAutostart(const std::string& name, bool enable) override;

 private:
  const platform::ExecutablePath& executable_;
  std::string folder_;
};

// A safe single file name for the entry of name: a readable part taken from name and a
// hash of all of it, "kestrune-<readable>-<16 hex digits>.desktop".
std::string AutostartEntryFileName(const std::string& name);

// The Exec value that starts the program at path with no arguments: the path as one
// quoted argument, escaped for the Desktop Entry rules so that any path survives.
std::string DesktopExecValue(const std::string& path);

}  // namespace platform::linux_backend
