#pragma once

// Running the emulator and the program against it, for the end-to-end tests and the
// benchmark: each run in temporary folders of its own, cleaned up afterwards.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "EmulatorClient.h"

namespace emulator {

// Why the emulator cannot run on this machine (it needs root and /dev/fuse), or nullopt.
std::optional<std::string> EmulatorUnavailableReason();

class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::string& prefix);
  // Detaches any mount left below it first, so that removal never walks into one.
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class EmulatorInstance {
 public:
  // Starts "kestrune-emulator serve" and waits until its control channel answers;
  // throws std::runtime_error with the emulator's own words when it does not come up.
  // The state folder is a fresh one unless given (to start over an earlier run's).
  explicit EmulatorInstance(const std::string& emulatorBinary, std::filesystem::path stateDir = {});
  ~EmulatorInstance();

  const std::filesystem::path& StateDir() const { return stateDir_; }
  std::filesystem::path SysfsRoot() const { return StateDir() / "sys"; }
  std::filesystem::path DevRoot() const { return StateDir() / "dev"; }
  std::filesystem::path MountPoint() const { return StateDir() / "fuse"; }
  EmulatorClient& Client() { return *client_; }
  ChildProcess& Process() { return *process_; }
  std::string Errors() const;
  // Ends it with SIGTERM; returns its exit code.
  int Stop();

 private:
  TemporaryDirectory directory_;
  std::filesystem::path stateDir_;
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<EmulatorClient> client_;
};

// A private home for the program: HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR of its
// own, copies of the executables side by side in one folder (so that a settings file
// beside them stays private, and kestrune finds kestruned there), no display, and the
// emulator's sysfs and device roots.
class ProgramHome {
 public:
  ProgramHome(const std::vector<std::string>& programBinaries, const EmulatorInstance& emulator);

  // Starts the copy of the executable of that file name (the first one given when
  // empty), with the variables added to its environment and the arguments; its output
  // goes to files named after the run.
  std::unique_ptr<ChildProcess> Start(const std::string& run, const std::string& program = {},
                                      const std::vector<std::string>& moreEnvironment = {},
                                      const std::vector<std::string>& arguments = {}) const;
  // The same with the child's standard descriptors given, as ChildProcess takes them;
  // nothing of it is written to the run's files.
  std::unique_ptr<ChildProcess> StartWithDescriptors(const std::array<int, 3>& standard,
                                                     const std::string& program = {},
                                                     const std::vector<std::string>& moreEnvironment = {}) const;
  std::string Errors(const std::string& run) const;
  // What the run wrote to its standard output.
  std::string Output(const std::string& run) const;
  // The program's XDG_RUNTIME_DIR.
  std::filesystem::path RuntimeFolder() const { return directory_.Path() / "runtime"; }
  // Where the executables are, and so the settings file beside them.
  const std::filesystem::path& BinFolder() const { return bin_; }
  // Waits until the run's standard error holds the line; false after the timeout.
  bool WaitForLine(const std::string& run, const std::string& line, std::chrono::milliseconds timeout) const;

 private:
  TemporaryDirectory directory_;
  std::vector<std::string> environment_;
  std::filesystem::path bin_;
  std::string firstProgram_;
};

}  // namespace emulator
