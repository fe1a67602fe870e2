#include "StateDirectory.h"

#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "EmulatorClient.h"

extern char** environ;

namespace emulator {
namespace fs = std::filesystem;
namespace {

constexpr char kMarker[] = ".kestrune-emulator";

// A mount left by a run that was killed answers ENOTCONN to everything and cannot be
// removed until it is detached. Root detaches it directly; others ask fusermount3.
void DetachMount(const fs::path& mountPoint) {
  if (umount2(mountPoint.c_str(), MNT_DETACH) == 0 || errno == EINVAL || errno == ENOENT) return;
  if (errno != EPERM) return;
  const std::string path = mountPoint.string();
  char program[] = "fusermount3";
  char unmount[] = "-uzq";
  char* argv[] = {program, unmount, const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool Served(const fs::path& socket) {
  try {
    EmulatorClient probe(socket.string());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

fs::path DefaultStatePath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return fs::path(runtime) / "kestrune-emulator";
  return "/tmp/kestrune-emulator-" + std::to_string(getuid());
}

StateDirectory::StateDirectory(fs::path path) : path_(std::move(path)) {
  created_ = fs::create_directories(path_);
  if (!created_ && !fs::is_empty(path_) && !fs::exists(path_ / kMarker)) {
    throw std::runtime_error(path_.string() + " is not empty and not an emulator's folder");
  }
  if (Served(ControlSocket())) throw std::runtime_error("another emulator serves " + path_.string());
  { std::ofstream marker(path_ / kMarker); }
  DetachMount(Roots().mount);
  Clear();
  fs::create_directories(Roots().mount);
}

StateDirectory::~StateDirectory() {
  try {
    Clear();
    fs::remove(Roots().mount);
    fs::remove(path_ / kMarker);
    if (created_) fs::remove(path_);
  } catch (const fs::filesystem_error&) {
    // Leftovers are cleared by the next run in this folder.
  }
}

void StateDirectory::Clear() const {
  // remove_all removes the links inside the trees, never what they point to.
  fs::remove_all(Roots().sys);
  fs::remove_all(Roots().dev);
  fs::remove(ControlSocket());
}

TreeRoots StateDirectory::Roots() const { return {path_ / "sys", path_ / "dev", path_ / "fuse"}; }

fs::path StateDirectory::ControlSocket() const { return ControlSocketPath(path_); }

fs::path ControlSocketPath(const fs::path& stateDirectory) { return stateDirectory / "control.sock"; }

}  // namespace emulator
