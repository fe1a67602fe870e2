#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/HidDevice.h"
#include "platform/WriteTally.h"

namespace platform::linux_backend {

// When the writer stands in for the program's heartbeat: once the program's own is
// more than `lateness` overdue, every `period`, and for at most `bound` after the
// program's last one, so that a program that is truly dead still lets the watchdog
// reset the PC.
struct StandInTiming {
  std::chrono::milliseconds period{500};
  std::chrono::milliseconds lateness{250};
  std::chrono::milliseconds bound{60'000};
};

// Which writer stands in: the one that got the latest heartbeat. Shared by the
// writers of one controller, so that a watchdog the program stopped feeding (it
// feeds another now) is not fed behind its back.
using StandInTurn = std::shared_ptr<std::atomic<std::uint64_t>>;

// The writer of one device: a thread of its own that writes the reports handed to it,
// one at a time and in order, so that a write the device holds up for seconds holds up
// no other thread. A heartbeat still waiting gives way to a newer one; commands are
// never dropped. The log says when writes start failing and when they work again, and
// when the writer starts and stops standing in for the heartbeat. With the loop realtime
// the thread runs realtime too, just above the loop, as it carries the heartbeat.
class HidReportWriter {
 public:
  using Report = std::vector<std::uint8_t>;
  // Writes one report to the device: 0, or the error of a write that failed or fell short.
  using WriteFunction = std::function<int(const Report& report)>;

  HidReportWriter(std::string deviceName, WriteFunction write, StandInTurn turn, StandInTiming timing = {});
  // Stops; the thread is joined once its write in progress has returned.
  ~HidReportWriter();
  HidReportWriter(const HidReportWriter&) = delete;
  HidReportWriter& operator=(const HidReportWriter&) = delete;

  void Command(Report report);
  void Heartbeat(Report report, HidDevice::HeartbeatNow heartbeatNow);
  void StopStandingIn();
  WriteOutcome AwaitWrites(std::chrono::milliseconds deadline);
  // Takes no more reports and stands in no more; the commands already handed over are
  // still written, a heartbeat still waiting is not.
  void Stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// What every writer of this process has written: the process's own figures.
platform::WriteTally& ReportWriteTally();

}  // namespace platform::linux_backend
