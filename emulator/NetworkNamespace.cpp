/*
 * Makes short-lived network namespaces by running iproute2's ip as a child process, and moves
 * threads into them with setns. The constructor creates the namespace and brings its loopback up;
 * later link and address changes go through Ip, which aims the same command at the name. Sysctls
 * are written by a thread that has entered for that moment. Entered keeps a descriptor of the
 * namespace the thread came from and uses it for the way back. The destructor deletes by name, so
 * a namespace must outlive the calls that enter or link it.
 */
#include "NetworkNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace emulator {
namespace {

constexpr char kNamespaceFolder[] = "/run/netns/";
constexpr char kPerNamespaceEtc[] = "/etc/netns/";

std::atomic<int> namespacesMade{0};

// Runs the command from its argument vector, never through a shell; false unless it
// ends with 0.
bool Run(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  // posix_spawnp takes mutable char pointers, hence a copy. It must not change once the pointers
  // are taken, since they point into its strings.
  std::vector<std::string> copy = argv;
  for (auto& argument : copy) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Drops standard output only; ip's error messages still reach the caller's standard error.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  // A signal handler can interrupt the wait. Without another try, status would still be 0 and read
  // as success.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void RunOrThrow(const std::vector<std::string>& argv) {
  if (Run(argv)) return;
  std::string line;
  for (const auto& word : argv) line += (line.empty() ? "" : " ") + word;
  throw std::runtime_error("failed: " + line);
}

int OpenNamespace(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

std::optional<std::string> NetworkNamespacesUnavailableReason() {
  if (geteuid() != 0) return "network namespaces need root";
  if (!Run({"ip", "-V"})) return "network namespaces need iproute2's ip command";
  return std::nullopt;
}

// The process ID keeps names apart between processes and the counter within one: prefix "test" in
// process 4321 gives "test-4321-1", then "test-4321-2".
NetworkNamespace::NetworkNamespace(const std::string& prefix)
    : name_(prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++namespacesMade)) {
  RunOrThrow({"ip", "netns", "add", name_});
  try {
    Ip({"link", "set", "lo", "up"});
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the namespace just added is
    // deleted here.
    Run({"ip", "netns", "delete", name_});
    throw;
  }
}

NetworkNamespace::~NetworkNamespace() {
  Run({"ip", "netns", "delete", name_});
  if (resolverConfig_) {
    std::error_code ignored;
    std::filesystem::remove_all(kPerNamespaceEtc + name_, ignored);
  }
}

void NetworkNamespace::Ip(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {"ip", "-n", name_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunOrThrow(argv);
}

void NetworkNamespace::SetSysctl(const std::string& key, const std::string& value) const {
  // /proc/sys/net shows the namespace of the thread that opens it.
  const Entered inside(*this);
  std::ofstream file("/proc/sys/" + key);
  file << value << '\n';
  // The text is buffered until the close, so a value the kernel refuses only shows in the check
  // after it.
  file.close();
  if (!file) throw std::runtime_error("cannot set " + key + " in " + name_);
}

void NetworkNamespace::SetResolverConfig(const std::string& text) {
  const std::string folder = kPerNamespaceEtc + name_;
  std::filesystem::create_directories(folder);
  // Tells the destructor to remove the folder, which "ip netns delete" leaves in place.
  resolverConfig_ = true;
  std::ofstream(folder + "/resolv.conf", std::ios::trunc) << text;
}

std::vector<std::string> NetworkNamespace::Exec() const { return {"ip", "netns", "exec", name_}; }

// setns moves only the calling thread, so the object must end on the thread that made it. For the
// same reason the way back is read from thread-self, not from the process.
NetworkNamespace::Entered::Entered(const NetworkNamespace& space)
    : previous_(OpenNamespace("/proc/thread-self/ns/net")) {
  const int target = OpenNamespace(kNamespaceFolder + space.Name());
  const int entered = setns(target, CLONE_NEWNET);
  // Saved at once, because close may overwrite errno before the message is built.
  const int error = errno;
  close(target);
  if (entered != 0) {
    close(previous_);
    throw std::runtime_error("cannot enter " + space.Name() + ": " + std::strerror(error));
  }
}

NetworkNamespace::Entered::~Entered() {
  setns(previous_, CLONE_NEWNET);
  close(previous_);
}

// A namespace can be the near end of one pair and the far end of another, but not the same end
// twice, as the interface name would already be taken. The peer is created directly inside far, so
// it needs no later move.
void LinkNamespaces(const NetworkNamespace& near, const std::string& nearAddress, const NetworkNamespace& far,
                    const std::string& farAddress) {
  // Interface names are per namespace, so the same two serve every pair.
  near.Ip({"link", "add", "veth-near", "type", "veth", "peer", "name", "veth-far", "netns", far.Name()});
  near.Ip({"address", "add", nearAddress, "dev", "veth-near"});
  near.Ip({"link", "set", "veth-near", "up"});
  far.Ip({"address", "add", farAddress, "dev", "veth-far"});
  far.Ip({"link", "set", "veth-far", "up"});
}

}  // namespace emulator
