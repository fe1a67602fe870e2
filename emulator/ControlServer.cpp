/*
 * Serves a line-based control protocol on a Unix stream socket and turns each request into calls
 * on the emulated hidraw filesystem or PCI bus. The constructor leaves the socket listening, so
 * clients can connect before Run starts to accept them. Run polls on its caller's thread, gathers
 * bytes per client, decodes each finished line, passes its words to Handle and sends the answer
 * lines back in one piece. Requests are therefore handled strictly one after another, and a reply
 * that blocks holds up the other clients too. A failed request becomes an error answer, while a
 * failed send costs that client its connection.
 */
#include "ControlServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <system_error>

#include "ControlProtocol.h"

namespace emulator {
namespace {

constexpr int kBacklog = 16;
constexpr std::size_t kMaxRequestLine = 1 << 20;
// A client that stops reading must not stall the emulator for good.
constexpr int kSendTimeoutSeconds = 5;

// Loops because a stream socket may take only part of the text. MSG_NOSIGNAL makes a vanished peer
// show up as an error here instead of a SIGPIPE that would end the process; Run catches the
// exception and drops the client.
void SendAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(errno, std::generic_category(), "control reply");
    sent += static_cast<std::size_t>(n);
  }
}

// The reference points into words, so it is good only as long as that vector is.
const std::string& Arg(const std::vector<std::string>& words, std::size_t index, const char* what) {
  if (index >= words.size()) throw std::runtime_error(std::string("missing ") + what);
  return words[index];
}

// Seconds, a fraction allowed, up to an hour.
std::chrono::milliseconds StallTime(const std::string& seconds) {
  constexpr double kLongestStallSeconds = 3600;
  std::size_t used = 0;
  double value = -1;
  try {
    value = std::stod(seconds, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // Comparing used with the length refuses trailing text: "3s" parses as 3 but uses one character
  // of two. The range is tested in negated form so that NaN, for which every comparison is false,
  // is refused as well.
  if (used != seconds.size() || !(value >= 0 && value <= kLongestStallSeconds)) {
    throw std::runtime_error("stall takes seconds from 0 to 3600");
  }
  // Cuts off below a millisecond: 2.5 gives 2500 ms, 0.0005 gives 0.
  return std::chrono::milliseconds(static_cast<long long>(value * 1000));
}

// The count is taken before the insertion, so it leaves out the header itself: two lines become
// "ok 2" and those two.
std::vector<std::string> Counted(std::vector<std::string> lines) {
  lines.insert(lines.begin(), "ok " + std::to_string(lines.size()));
  return lines;
}

}  // namespace

ControlServer::ControlServer(HidrawFilesystem& filesystem, PciBus& pci, std::string socketPath)
    : filesystem_(filesystem), pci_(pci), socketPath_(std::move(socketPath)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, as the terminating zero copied below needs a byte of its own.
  if (socketPath_.size() >= sizeof address.sun_path) throw std::runtime_error("control socket path too long");
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::system_error(errno, std::generic_category(), "control socket");
  // A socket file left by an earlier run would make bind fail with EADDRINUSE.
  unlink(socketPath_.c_str());
  if (bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, kBacklog) != 0) {
    // Kept because close may overwrite errno before the exception is built.
    const int error = errno;
    close(listenFd_);
    throw std::system_error(error, std::generic_category(), "control socket " + socketPath_);
  }
}

ControlServer::~ControlServer() {
  close(listenFd_);
  unlink(socketPath_.c_str());
}

// Gives the answer's lines without their newlines. Anything thrown on the way, by argument checks
// or by the devices, ends up as a single error line, so a bad request does not end Run.
std::vector<std::string> ControlServer::Handle(const std::vector<std::string>& words) {
  try {
    const std::string& command = Arg(words, 0, "command");
    if (command == "plug") {
      DeviceSpec spec;
      for (const auto& [key, value] : KeyValues(words, 1)) {
        // Options are all applied to the spec before Plug is called, so one bad option means that
        // no device appears.
        if (const auto error = ApplyPlugOption(spec, key, value)) throw std::runtime_error(*error);
      }
      const PlugResult plugged = filesystem_.Plug(spec);
      return {"ok " + plugged.node + " " + std::to_string(plugged.monotonicNs)};
    }
    if (command == "unplug") {
      filesystem_.Unplug(Arg(words, 1, "node"));
      return {"ok"};
    }
    if (command == "inject") {
      const auto bytes = ParseHexBytes(Arg(words, 2, "report"));
      if (!bytes || bytes->empty()) throw std::runtime_error("the report must be hexadecimal bytes");
      filesystem_.Inject(Arg(words, 1, "node"), *bytes);
      return {"ok"};
    }
    if (command == "set") {
      const auto settings = KeyValues(words, 2);
      filesystem_.ChangeFirmware(Arg(words, 1, "node"), [&](FirmwareState& state) -> std::optional<std::string> {
        // Settings go into a copy that replaces the state only once all are accepted; a bad one
        // after a good one leaves the state as it was. They are applied in key order, not in the
        // order of the request.
        FirmwareState changed = state;
        for (const auto& [key, value] : settings) {
          if (auto error = ApplySetting(changed, key, value)) return error;
        }
        state = changed;
        return std::nullopt;
      });
      return {"ok"};
    }
    if (command == "writes") {
      const std::string node = Arg(words, 1, "node");
      const std::string how = Arg(words, 2, "fail, stall or work");
      if (how == "stall") {
        filesystem_.StallWrites(node, StallTime(Arg(words, 3, "seconds")));
      } else if (how == "fail" || how == "work") {
        filesystem_.FailWrites(node, how == "fail");
        // "work" undoes both kinds of trouble, whereas "fail" leaves a stall set earlier in place.
        if (how == "work") filesystem_.StallWrites(node, std::chrono::milliseconds(0));
      } else {
        throw std::runtime_error("writes takes fail, stall SECONDS or work");
      }
      return {"ok"};
    }
    if (command == "state") return {"ok " + DescribeState(filesystem_.Firmware(Arg(words, 1, "node")))};
    if (command == "files") {
      const OpenFiles files = filesystem_.Files(words.size() > 1 ? words[1] : "");
      return {"ok open=" + std::to_string(files.open) + " reads=" + std::to_string(files.blockedReads) +
              " polls=" + std::to_string(files.polls) + " stalled=" + std::to_string(files.stalledWrites) +
              " opened=" + std::to_string(files.opened)};
    }
    if (command == "log") {
      const auto options = KeyValues(words, 1);
      const auto from = options.find("from");
      const std::uint64_t fromSeq = from == options.end() ? 0 : std::stoull(from->second);
      std::vector<std::string> lines;
      for (const OutputRecord& record : filesystem_.Log(fromSeq)) {
        lines.push_back(std::to_string(record.seq) + " " + record.node + " " + std::to_string(record.monotonicNs) +
                        " " + HexBytes(record.bytes));
      }
      return Counted(std::move(lines));
    }
    if (command == "list") {
      std::vector<std::string> lines;
      for (const auto& [node, product] : filesystem_.Describe()) lines.push_back(EncodeLine({node, product}));
      return Counted(std::move(lines));
    }
    if (command == "gpu-add") {
      PciFunctionSpec spec;
      for (const auto& [key, value] : KeyValues(words, 1)) {
        if (const auto error = ApplyPciOption(spec, key, value)) throw std::runtime_error(*error);
      }
      return {"ok " + pci_.Add(spec)};
    }
    if (command == "gpu-remove") {
      pci_.Remove(Arg(words, 1, "address"));
      return {"ok"};
    }
    if (command == "gpu-drop") {
      pci_.Drop(Arg(words, 1, "address"));
      return {"ok"};
    }
    if (command == "gpu-power") {
      pci_.SetRuntimeStatus(Arg(words, 1, "address"), Arg(words, 2, "status"));
      return {"ok"};
    }
    throw std::runtime_error("unknown command " + command);
  } catch (const std::exception& error) {
    // Encoding turns the message into one word, "unknown command x" into "unknown%20command%20x",
    // so nothing in it can split the answer line.
    return {"error " + EncodeWord(error.what())};
  }
}

// Blocks until signalFd reports an event, which it leaves unread for the caller.
void ControlServer::Run(int signalFd) {
  std::map<int, std::string> clients;  // fd -> bytes of an unfinished line
  for (;;) {
    // Rebuilt each round as clients come and go; slots 0 and 1 are fixed, so clients start at 2.
    std::vector<pollfd> fds = {{signalFd, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (const auto& [fd, pending] : clients) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "control poll");
    }
    if (fds[0].revents != 0) return;
    if ((fds[1].revents & POLLIN) != 0) {
      const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        const timeval timeout{kSendTimeoutSeconds, 0};
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        // Creates the entry with an empty buffer. The new descriptor is not in fds yet and is
        // first polled in the next round.
        clients[client];
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      // Hang-ups and errors count as well: recv then gives 0 or -1 and the client is dropped
      // below.
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      std::string& pending = clients[fd];
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      bool keep = n > 0;
      if (keep) pending.append(buffer, static_cast<std::size_t>(n));
      try {
        // One recv may bring several requests or part of one: after "list\nsta" the list is
        // answered and "sta" waits for the rest.
        for (std::size_t end; keep && (end = pending.find('\n')) != std::string::npos;) {
          const std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          const auto words = DecodeLine(line);
          std::string reply;
          for (const std::string& answer : words ? Handle(*words) : std::vector<std::string>{"error bad%20escape"}) {
            reply += answer + "\n";
          }
          SendAll(fd, reply);
        }
      } catch (const std::system_error&) {
        keep = false;  // the client went away or stopped reading
      }
      // Finished lines are already taken out, so this bounds a single line whose newline has not
      // come.
      if (pending.size() > kMaxRequestLine) keep = false;
      if (!keep) {
        close(fd);
        // Destroys the string that pending refers to, so it must come last.
        clients.erase(fd);
      }
    }
  }
}

}  // namespace emulator
