#include "EmulatorClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>

#include "ControlProtocol.h"

namespace emulator {

EmulatorClient::EmulatorClient(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), socketPath);
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved because close may change errno; the destructor will not run after this throw, so the
    // descriptor is closed here.
    const int error = errno;
    close(fd_);
    throw std::system_error(error, std::generic_category(), "connect " + socketPath);
  }
}

EmulatorClient::~EmulatorClient() { close(fd_); }

// Gives one line without its newline. A recv may bring half a line or several, so whatever follows
// the newline stays in buffered_ for the next call, which looks there before it reads again.
std::string EmulatorClient::ReadLine() {
  for (;;) {
    const std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // At an orderly end of the stream recv returns 0 and sets no errno, so ECONNRESET stands in
    // for it.
    if (n <= 0) throw std::system_error(n < 0 ? errno : ECONNRESET, std::generic_category(), "emulator reply");
    buffered_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> EmulatorClient::Call(const std::vector<std::string>& words) {
  const std::string request = EncodeLine(words) + "\n";
  if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    throw std::system_error(errno, std::generic_category(), "emulator request");
  }
  const auto first = DecodeLine(ReadLine());
  if (!first || first->empty()) throw EmulatorError("malformed answer");
  // DecodeLine has already undone the escaping, so the second word is the whole message, spaces
  // included.
  if ((*first)[0] == "error") throw EmulatorError(first->size() > 1 ? (*first)[1] : "error");
  std::vector<std::string> answer(first->begin() + 1, first->end());
  const std::string& command = words.at(0);
  // These are the commands whose answers the server builds with Counted. "ok 2" leaves the answer
  // as "2", which is then replaced by the next two lines, undecoded. A new counted command must be
  // added here, or its lines would be read as the answer to the next request.
  if (command == "log" || command == "list") {
    const std::size_t count = std::stoul(answer.at(0));
    answer.clear();
    for (std::size_t i = 0; i < count; ++i) answer.push_back(ReadLine());
  }
  return answer;
}

PluggedDevice EmulatorClient::Plug(const std::vector<std::string>& options) {
  std::vector<std::string> words = {"plug"};
  words.insert(words.end(), options.begin(), options.end());
  const auto answer = Call(words);
  // "ok hidraw0 500" arrives here as "hidraw0" and "500", since Call has removed the "ok".
  return {answer.at(0), std::stoull(answer.at(1))};
}

void EmulatorClient::Unplug(const std::string& node) { Call({"unplug", node}); }

void EmulatorClient::Inject(const std::string& node, const std::vector<std::uint8_t>& report) {
  Call({"inject", node, HexBytes(report)});
}

OpenFiles EmulatorClient::Files(const std::string& node) {
  const auto counts =
      KeyValues(Call(node.empty() ? std::vector<std::string>{"files"} : std::vector<std::string>{"files", node}), 0);
  const auto count = [&](const char* key) -> std::size_t {
    const auto it = counts.find(key);
    // A missing count throws instead of passing for zero, which a caller could not tell from a
    // real one.
    if (it == counts.end()) throw EmulatorError(std::string("no ") + key + " in the files answer");
    return std::stoul(it->second);
  };
  return {count("open"), count("reads"), count("polls"), count("stalled"), count("opened")};
}

std::vector<LoggedWrite> EmulatorClient::Log(std::uint64_t fromSeq) {
  std::vector<LoggedWrite> writes;
  for (const std::string& line : Call({"log", "from=" + std::to_string(fromSeq)})) {
    std::istringstream fields(line);
    LoggedWrite write;
    std::string hex;
    fields >> write.seq >> write.node >> write.monotonicNs >> hex;
    const auto bytes = ParseHexBytes(hex);
    // A line with too few fields puts the stream in its failed state, so it is refused here and no
    // half-filled record is returned.
    if (!fields || !bytes) throw EmulatorError("malformed log line: " + line);
    write.bytes = *bytes;
    writes.push_back(std::move(write));
  }
  return writes;
}

std::string EmulatorClient::AddGpu(const std::vector<std::string>& options) {
  std::vector<std::string> words = {"gpu-add"};
  words.insert(words.end(), options.begin(), options.end());
  const std::vector<std::string> answer = Call(words);
  if (answer.empty()) throw EmulatorError("gpu-add gave no address");
  return answer[0];
}

void EmulatorClient::RemoveGpu(const std::string& address) { Call({"gpu-remove", address}); }

void EmulatorClient::DropGpu(const std::string& address) { Call({"gpu-drop", address}); }

void EmulatorClient::SetGpuPower(const std::string& address, const std::string& status) {
  Call({"gpu-power", address, status});
}

}  // namespace emulator
