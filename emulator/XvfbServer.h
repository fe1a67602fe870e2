#pragma once

// An X server of a test's or the benchmark's own: Xvfb on a display number it picks
// itself (-displayfd), ready once it has said which. It goes with the process that
// started it, however that process ends.

#include <sys/types.h>

#include <optional>
#include <string>

namespace emulator {

class XvfbServer {
 public:
  // Why no Xvfb can run here (it is not installed), or nullopt.
  static std::optional<std::string> UnavailableReason();

  // Starts it and waits until it is ready; throws std::runtime_error when it does not
  // come up.
  XvfbServer();
  // Ends it with SIGTERM, so that it removes its socket and lock.
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N"
  const std::string& Display() const { return display_; }
  // Stops it where it is (SIGSTOP), as a hung display driver holds it, and lets it go
  // on (SIGCONT): its clients' connections stay open and unanswered meanwhile.
  void Freeze();
  void Thaw();
  // Ends it now, as a crash of the display would (it still cleans up after itself).
  void Stop();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace emulator
