#pragma once

// A client of the emulator's control channel, for the ctl command, the tests and the
// benchmark.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ControlProtocol.h"

namespace emulator {

// The emulator refused a request; what() is its message.
class EmulatorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LoggedWrite {
  std::uint64_t seq = 0;
  std::string node;
  std::uint64_t monotonicNs = 0;
  std::vector<std::uint8_t> bytes;
};

struct PluggedDevice {
  std::string node;
  std::uint64_t monotonicNs = 0;
};

class EmulatorClient {
 public:
  // Connects; throws std::system_error when nothing listens there.
  explicit EmulatorClient(const std::string& socketPath);
  ~EmulatorClient();
  EmulatorClient(const EmulatorClient&) = delete;
  EmulatorClient& operator=(const EmulatorClient&) = delete;

  // One request; returns the answer's lines: the words after "ok", then any counted
  // lines as they came. Throws EmulatorError on "error".
  std::vector<std::string> Call(const std::vector<std::string>& words);

  // plug with "key=value" options.
  PluggedDevice Plug(const std::vector<std::string>& options);
  void Unplug(const std::string& node);
  void Inject(const std::string& node, const std::vector<std::uint8_t>& report);
  // The node's open files; with an empty node, every open file on the mount.
  OpenFiles Files(const std::string& node = {});
  // Every write the emulator received, from sequence number fromSeq on.
  std::vector<LoggedWrite> Log(std::uint64_t fromSeq = 0);
  // gpu-add with "key=value" options; gives the new function's address.
  std::string AddGpu(const std::vector<std::string>& options = {});
  void RemoveGpu(const std::string& address);
  // The function falls off the bus, without any notice.
  void DropGpu(const std::string& address);
  // The kernel's runtime power status of the function: "active" or "suspended".
  void SetGpuPower(const std::string& address, const std::string& status);

 private:
  std::string ReadLine();

  int fd_ = -1;
  std::string buffered_;
};

}  // namespace emulator
