/*
 * Sets up an emulator process and a separate home for the programs run against it, each in a
 * temporary directory that is removed at the end. An EmulatorInstance comes first: its constructor
 * returns only when the emulator has announced itself and the client is connected. ProgramHome
 * then copies the binaries and points their environment at that emulator's sysfs and device roots.
 * Output goes to files in these directories, which is how readiness and logged lines are watched
 * for, by reading them again and again.
 */
#include "EmulatorHarness.h"

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "ControlProtocol.h"
#include "StateDirectory.h"

namespace emulator {
namespace fs = std::filesystem;
namespace {

// Generous: a loaded CI machine may take long to start a process and mount.
constexpr auto kStartDeadline = std::chrono::seconds(30);
// The pause between two looks at an output file, both while the emulator starts and in
// WaitForLine.
constexpr auto kStartPoll = std::chrono::milliseconds(20);

}  // namespace

std::optional<std::string> EmulatorUnavailableReason() {
  if (geteuid() != 0) return "the emulator mounts FUSE with allow_other and needs root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing or not accessible";
  return std::nullopt;
}

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
  // mkdtemp overwrites the six X in place, so the string must be writable and afterwards holds the
  // real name.
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

// Mounts are detached before remove_all, which would otherwise go down into a live one and delete
// through it. The calls take an error_code because a destructor must not throw.
TemporaryDirectory::~TemporaryDirectory() {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // is_directory follows links, so links are ruled out separately; otherwise umount2 could
    // detach a mount that a link merely points to. On an ordinary directory umount2 fails, and the
    // walk simply goes on into it. MNT_DETACH works even while files on the mount are open.
    if (it->is_directory(error) && !it->is_symlink(error) && umount2(it->path().c_str(), MNT_DETACH) == 0) {
      it.disable_recursion_pending();
    }
  }
  fs::remove_all(path_, error);
}

// directory_ is declared before stateDir_, so its path exists when the default state folder is
// made from it. It is also destroyed after process_, so the files go only once the process has
// been dealt with. A given state folder is not removed on its own account.
EmulatorInstance::EmulatorInstance(const std::string& emulatorBinary, fs::path stateDir)
    : directory_("kestrune-emulator"), stateDir_(stateDir.empty() ? directory_.Path() / "state" : std::move(stateDir)) {
  const fs::path dir = directory_.Path();
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{emulatorBinary, "serve", "--state", StateDir().string()},
      std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, (dir / "emulator.out").string(),
      (dir / "emulator.err").string());
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (!client_) {
    // Checked on every pass, so an emulator that fails at once is reported with its own error
    // output instead of after the full deadline.
    if (!process_->Running()) throw std::runtime_error("the emulator ended: " + Errors());
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the emulator did not come up");
    // The emulator prints its roots once the mount is up and its socket listens. Its own
    // output, not the socket, says so: the socket could be another emulator's.
    if (ReadTextFile((dir / "emulator.out").string()).find(kReadyAnnouncement) != std::string::npos) {
      client_ = std::make_unique<EmulatorClient>(ControlSocketPath(StateDir()).string());
    }
    if (!client_) std::this_thread::sleep_for(kStartPoll);
  }
}

EmulatorInstance::~EmulatorInstance() { Stop(); }

std::string EmulatorInstance::Errors() const { return ReadTextFile((directory_.Path() / "emulator.err").string()); }

// The client goes first, so Client() must not be used after this. The destructor calls Stop again
// after an explicit one, so Terminate has to cope with a second call.
int EmulatorInstance::Stop() {
  client_.reset();
  return process_->Terminate();
}

ProgramHome::ProgramHome(const std::vector<std::string>& programBinaries, const EmulatorInstance& emulator)
    : directory_("kestrune-home") {
  const fs::path home = directory_.Path();
  for (const char* dir : {"bin", "config", "runtime"}) fs::create_directory(home / dir);
  // The XDG rules want the runtime directory open to its owner alone; create_directory by itself
  // would leave the mode to the umask.
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  bin_ = home / "bin";
  for (const std::string& binary : programBinaries) {
    // copy_file fails when the target exists, so two binaries with the same file name cannot share
    // a home.
    fs::copy_file(binary, bin_ / fs::path(binary).filename());
  }
  // at() throws on an empty list, so at least one binary is required.
  firstProgram_ = fs::path(programBinaries.at(0)).filename().string();
  environment_ = {
      "PATH=/usr/bin:/bin",
      "LANG=C.UTF-8",
      "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
      "KESTRUNE_SYSFS_ROOT=" + emulator.SysfsRoot().string(),
      "KESTRUNE_DEV_ROOT=" + emulator.DevRoot().string(),
  };
}

std::unique_ptr<ChildProcess> ProgramHome::Start(const std::string& run, const std::string& program,
                                                 const std::vector<std::string>& moreEnvironment,
                                                 const std::vector<std::string>& arguments) const {
  const fs::path home = directory_.Path();
  std::vector<std::string> environment = environment_;
  // Appended, not merged: a variable already in environment_ is then in the list twice.
  environment.insert(environment.end(), moreEnvironment.begin(), moreEnvironment.end());
  std::vector<std::string> argv = {(bin_ / (program.empty() ? firstProgram_ : program)).string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return std::make_unique<ChildProcess>(argv, environment,
                                        (home / (run + ".out")).string(), (home / (run + ".err")).string());
}

std::unique_ptr<ChildProcess> ProgramHome::StartWithDescriptors(const std::array<int, 3>& standard,
                                                                const std::string& program,
                                                                const std::vector<std::string>& moreEnvironment) const {
  std::vector<std::string> environment = environment_;
  environment.insert(environment.end(), moreEnvironment.begin(), moreEnvironment.end());
  const std::vector<std::string> argv = {(bin_ / (program.empty() ? firstProgram_ : program)).string()};
  return std::make_unique<ChildProcess>(argv, environment, standard);
}

// The file is read before the clock is checked, so even a zero timeout looks once.
bool ProgramHome::WaitForLine(const std::string& run, const std::string& line,
                              std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string errors = Errors(run);
    // The newlines on both sides make only whole lines match, and the one put in front lets the
    // first line match too. "ready" is not found in "not ready", nor in a last line whose newline
    // has not been written yet.
    if (("\n" + errors).find("\n" + line + "\n") != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(kStartPoll);
  }
}

std::string ProgramHome::Errors(const std::string& run) const {
  return ReadTextFile((directory_.Path() / (run + ".err")).string());
}

std::string ProgramHome::Output(const std::string& run) const {
  return ReadTextFile((directory_.Path() / (run + ".out")).string());
}

}  // namespace emulator
