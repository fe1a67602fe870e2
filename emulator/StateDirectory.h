#pragma once

// The folder that one emulator run owns: the fake sysfs tree (sys/), the device links
// (dev/), the FUSE mount point (fuse/) and the control socket (control.sock). A marker
// file claims it, so that clearing what a crashed run left behind never touches a
// folder that is not ours.

#include <filesystem>

#include "SysfsTree.h"

namespace emulator {

class StateDirectory {
 public:
  // Claims the folder (creating it when missing) and clears a crashed run's leftovers,
  // a stale FUSE mount among them. Throws std::runtime_error when the folder belongs to
  // something else or another emulator serves it.
  explicit StateDirectory(std::filesystem::path path);
  // Removes everything it made; the mount must be gone by then.
  ~StateDirectory();
  StateDirectory(const StateDirectory&) = delete;
  StateDirectory& operator=(const StateDirectory&) = delete;

  TreeRoots Roots() const;
  std::filesystem::path ControlSocket() const;

 private:
  void Clear() const;

  std::filesystem::path path_;
  bool created_ = false;
};

std::filesystem::path ControlSocketPath(const std::filesystem::path& stateDirectory);

// The default folder: $XDG_RUNTIME_DIR/kestrune-emulator, else /tmp/kestrune-emulator-UID.
std::filesystem::path DefaultStatePath();

}  // namespace emulator
