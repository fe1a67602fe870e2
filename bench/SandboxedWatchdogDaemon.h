#pragma once

// Debian's watchdog daemon (package watchdog), run beside our program for the same
// measuring window, where it can harm nothing: told to take no action (-q: no reboot,
// no device opened), given no device and no check in its configuration, and in
// namespaces of its own (processes, so that a reboot() or kill(-1) of its ends only
// itself; mounts, with every watchdog device of the machine covered by /dev/null and a
// /run of its own; network, with nothing in it).

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess.h"

namespace bench {

class SandboxedWatchdogDaemon {
 public:
  static constexpr char kDaemon[] = "/usr/sbin/watchdog";
  // Why it cannot run here (not installed, or no namespaces for it), or nullopt.
  static std::optional<std::string> UnavailableReason();

  // Starts it through this executable (see ServeIfAsked), its configuration and log in
  // folder; throws std::runtime_error when it does not come up.
  explicit SandboxedWatchdogDaemon(const std::filesystem::path& folder);
  ~SandboxedWatchdogDaemon();
  SandboxedWatchdogDaemon(const SandboxedWatchdogDaemon&) = delete;
  SandboxedWatchdogDaemon& operator=(const SandboxedWatchdogDaemon&) = delete;

  // The daemon's own process, as this process sees it.
  pid_t Pid() const { return daemon_; }
  bool Running();

  // When the arguments ask for it ("--sandbox-watchdog-daemon CONFIG"), makes the
  // namespaces, starts the daemon in them and waits for it; gives the exit code.
  static std::optional<int> ServeIfAsked(int argc, char** argv);

 private:
  std::unique_ptr<emulator::ChildProcess> keeper_;
  pid_t daemon_ = -1;
};

}  // namespace bench
