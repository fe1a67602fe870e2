/*
 * Runs the daemon through a second copy of this executable, the keeper. The constructor writes the
 * configuration, starts the keeper with kServeArgument and polls /proc until the keeper's child,
 * the daemon, appears. In the keeper, ServeIfAsked enters the new namespaces, forks the daemon,
 * passes SIGTERM on to it and returns its exit code, so a program using this class has to call
 * ServeIfAsked before its own work.
 */
#include "SandboxedWatchdogDaemon.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "BenchSupport.h"

namespace bench {
namespace fs = std::filesystem;

namespace {

constexpr char kServeArgument[] = "--sandbox-watchdog-daemon";

// As Debian ships it (realtime, priority 1, one wake-up a second), without a device.
std::string Configuration(const fs::path& folder) {
  return "realtime = yes\npriority = 1\ninterval = 1\nlog-dir = " + folder.string() + "\n";
}

void CoverWatchdogDevices() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev", error)) {
    if (entry.path().filename().string().rfind("watchdog", 0) != 0) continue;
    if (mount("/dev/null", entry.path().c_str(), nullptr, MS_BIND, nullptr) != 0) {
      throw std::runtime_error("cannot cover " + entry.path().string());
    }
  }
  if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) throw std::runtime_error("cannot give it a /run");
}

int Serve(const std::string& config) {
  // A new PID namespace takes in only children forked later, so the keeper stays outside and the
  // daemon becomes process 1 inside. Making the mounts private comes before any covering, or the
  // covers could spread to the machine's own mount tree.
  if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::perror("namespaces for the watchdog daemon");
    return 2;
  }
  CoverWatchdogDevices();
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGCHLD);
  // Blocked before the fork, so that a signal arriving before sigwait stays pending instead of
  // being lost or ending the keeper.
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const pid_t daemon = fork();
  if (daemon < 0) return 2;
  if (daemon == 0) {
    // The signal mask survives both fork and exec; left blocked, SIGTERM would never reach the
    // daemon.
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execl(SandboxedWatchdogDaemon::kDaemon, SandboxedWatchdogDaemon::kDaemon, "-F", "-q", "-c", config.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  for (;;) {
    int signal = 0;
    sigwait(&signals, &signal);
    if (signal == SIGTERM) kill(daemon, SIGTERM);
    int status = 0;
    // After SIGTERM this blocks until the daemon ends; after SIGCHLD it only looks, since a child
    // that merely stopped raises that too.
    if (waitpid(daemon, &status, signal == SIGTERM ? 0 : WNOHANG) == daemon) {
      // A daemon killed by SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
}

}  // namespace

std::optional<std::string> SandboxedWatchdogDaemon::UnavailableReason() {
  if (!fs::exists(kDaemon)) return std::string("Debian's watchdog daemon is not installed (apt-get install watchdog)");
  if (geteuid() != 0) return std::string("the watchdog daemon's namespaces need root");
  return std::nullopt;
}

SandboxedWatchdogDaemon::SandboxedWatchdogDaemon(const fs::path& folder) {
  const fs::path config = folder / "watchdog.conf";
  std::ofstream(config) << Configuration(folder);
  keeper_ = std::make_unique<emulator::ChildProcess>(
      std::vector<std::string>{SelfPath(), kServeArgument, config.string()}, std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/bin"},
      (folder / "watchdog.out").string(), (folder / "watchdog.err").string());
  // Read through this process's /proc, the list gives the daemon's PID as seen here, not the 1 it
  // has inside.
  const std::string children = "/proc/" + std::to_string(keeper_->Pid()) + "/task/" +
                               std::to_string(keeper_->Pid()) + "/children";
  WaitFor(
      [&] {
        // Reopened on each poll for a fresh list; a keeper that has ended also stops the wait, so
        // its error output can be reported below.
        std::ifstream list(children);
        return static_cast<bool>(list >> daemon_) || !keeper_->Running();
      },
      "the watchdog daemon did not start");
  if (!keeper_->Running()) {
    throw std::runtime_error("the watchdog daemon ended: " + emulator::ReadTextFile((folder / "watchdog.err").string()));
  }
}

SandboxedWatchdogDaemon::~SandboxedWatchdogDaemon() = default;

bool SandboxedWatchdogDaemon::Running() { return keeper_->Running(); }

std::optional<int> SandboxedWatchdogDaemon::ServeIfAsked(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != kServeArgument) return std::nullopt;
  try {
    return Serve(argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 2;
  }
}

}  // namespace bench
