#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// What became of the reports handed to a device, as far as the caller may wait for it.
struct WriteOutcome {
  enum class Status {
    Written,   // the device took the last report
    Failed,    // the last write failed with error
    Pending,   // still not written when the wait ended
    Refused,   // the device takes no reports: not open for writing, or given back
  };
  Status status = Status::Written;
  int error = 0;
};

// Why a report did not reach its device, in a few words for the log; empty when it did.
inline std::string WriteOutcomeReason(const WriteOutcome& outcome) {
  switch (outcome.status) {
    case WriteOutcome::Status::Written:
      return {};
    case WriteOutcome::Status::Failed:
      return std::string("the write failed: ") + std::strerror(outcome.error);
    case WriteOutcome::Status::Pending:
      return "the device did not take it in time";
    case WriteOutcome::Status::Refused:
      return "the device is not open for writing";
  }
  return {};
}

// Whether this instance writes to a device. One instance on the whole machine feeds a
// watchdog, whichever user or session runs it: the one that took the device first.
// Every other instance that lists the device stands by and writes nothing to it.
enum class Feeding {
  Feeds,     // this instance writes to the device
  StandsBy,  // another instance on the machine writes to it; this one writes nothing
};

// One HID device as the HID controller hands it out.
//
// Writes never wait for the device: each report is handed to a writer of the device's
// own and written in the order handed over. A device that stops taking its reports (a
// USB write waits 5 s in the kernel) holds up nobody but itself.
class HidDevice {
 public:
  // Gives the heartbeat that is due now, byte for byte as the last one handed over but
  // for the clock's reading in it.
  using HeartbeatNow = std::function<std::vector<std::uint8_t>()>;

  virtual ~HidDevice() = default;

  // The product string, read once when the device was found; empty when unreadable.
  virtual const std::string& ProductString() const = 0;

  // Where the device is reached (its device node), for the log and the program's status.
  virtual std::string Node() const = 0;

  // The output report length the device's capabilities give, counting the report ID
  // byte; 0 when the capabilities cannot be read.
  virtual std::uint16_t OutputReportByteLength() = 0;

  // One try, that never waits, to become the instance that writes to the device; once
  // it is, it stays so until the device is given back. While the device stands by,
  // nothing handed to it is written.
  virtual Feeding TryToFeed() = 0;
  // Which process writes to the device while this instance stands by, as far as the
  // system tells ("PID 1234, user kestrune"); empty when it does not.
  virtual std::string OtherFeeder() const = 0;

  // Writes one output report, byte 0 being the report ID. Failures are silent: the
  // system never looks at the result. A released device writes nothing.
  virtual void WriteReport(const std::uint8_t* report, std::size_t length) = 0;

  // Writes a heartbeat as WriteReport does, except that a heartbeat still waiting for
  // the device gives way to this newer one. While the program's own heartbeats come
  // late (its thread held by something outside it), the device's writer sends
  // heartbeatNow() by itself in their place, for a bounded time.
  virtual void WriteHeartbeat(const std::uint8_t* report, std::size_t length, HeartbeatNow heartbeatNow) = 0;

  // The program feeds this device no more (it has told it so): nothing stands in for
  // its heartbeats from now on.
  virtual void StopStandingIn() = 0;

  // Waits, at most for the deadline, until every report handed over has been written
  // or has failed; tells what became of the last one.
  virtual WriteOutcome AwaitWrites(std::chrono::milliseconds deadline) = 0;
};

}  // namespace platform
