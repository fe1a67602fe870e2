/*
 * Runs a private Xvfb as a child process and offers its display name once the server has reported,
 * over a pipe, the number it chose. The constructor forks, waits for that number and checks the
 * display's socket; afterwards Freeze and Thaw suspend and resume the child by signal, and Stop
 * ends and reaps it. They share pid_: above 0 it names a child not yet reaped, and at -1 each of
 * them does nothing.
 */
#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace emulator {
namespace {

constexpr char kXvfb[] = "/usr/bin/Xvfb";
constexpr int kReadyTimeoutMs = 30000;

}  // namespace

std::optional<std::string> XvfbServer::UnavailableReason() {
#if defined(__SANITIZE_THREAD__)
  // Qt's own threads are not instrumented, so ThreadSanitizer would report their
  // hand-overs in the GUI front; that front runs on a display in the other builds.
  return std::string("ThreadSanitizer watches the Qt-free programs only: no GUI front on a display");
#endif
  if (!std::filesystem::exists(kXvfb)) return std::string("Xvfb is not installed (Debian package xvfb)");
  return std::nullopt;
}

XvfbServer::XvfbServer() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // The death signal works only from this call on; a parent already gone by then is caught by
    // comparing getppid with the pid taken before the fork.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    // Both pipe ends are close-on-exec; clearing the flag on the write end alone keeps it open
    // across execl, under the number given to -displayfd.
    fcntl(ready[1], F_SETFD, 0);
    const std::string fd = std::to_string(ready[1]);
    execl(kXvfb, kXvfb, "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this copy closed, a child that exits early gives end of file, which ends the loop below
  // without waiting out the timeout.
  close(ready[1]);
  std::string number;
  pollfd readable{ready[0], POLLIN, 0};
  char c = 0;
  while (poll(&readable, 1, kReadyTimeoutMs) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  // A number counts only with its newline: cut off after "9", it might have been 99. Stop is
  // called by hand because a constructor that throws runs no destructor.
  if (number.empty() || c != '\n') {
    Stop();
    throw std::runtime_error("Xvfb did not report a display it is ready on");
  }
  display_ = ":" + number;
  struct stat socket {};
  const std::string socketPath = "/tmp/.X11-unix/X" + number;
  if (stat(socketPath.c_str(), &socket) != 0 || !S_ISSOCK(socket.st_mode)) {
    Stop();
    throw std::runtime_error("Xvfb reported display " + display_ + " but " + socketPath + " is no socket");
  }
}

XvfbServer::~XvfbServer() { Stop(); }

void XvfbServer::Freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void XvfbServer::Thaw() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void XvfbServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  kill(pid_, SIGCONT);  // a frozen one ends only once it runs again
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace emulator
