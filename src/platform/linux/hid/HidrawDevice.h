#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Subscription.h"
#include "platform/EventLoop.h"
#include "platform/HidDevice.h"
#include "platform/linux/hid/HidReportWriter.h"
#include "platform/linux/hid/HidrawNodes.h"

namespace platform::linux_backend {

// One hidraw node as the controller lends it out. It opens the node when checked out,
// reads its input reports with a watch on the event loop, and hands its output reports
// to a writer thread of its own: a hidraw write waits until the device takes the
// report, and a USB device that stops taking them makes each write wait 5 s, which
// O_NONBLOCK does not shorten. After Release() it reads nothing and takes no more
// reports. Writes stay silent to the user, but the log says when they start failing
// and when they work again.
//
// A device given back while its node stays hands its writer over to the object that
// takes its place in the list, and the next check-out goes on with it: the controller
// gives back and lends again every device on each change of the set of nodes, and the
// watchdog's writer must go on standing in for a late heartbeat meanwhile, since the
// program's thread may be held (by the display server) in the middle of that.
//
// Only one instance on the machine writes to a node: before its first report, the
// device takes an exclusive flock on the open file it writes on (TryToFeed). Until it
// holds it, it has no writer, and what it is handed is not written; a writer handed over
// keeps the lock with its open file.
//
// Devices that number their reports: the program always puts 0 in byte 0, which such
// a device cannot receive, so a report written with ID 0 goes out under the ID of the
// device's longest output report, the one that OutputReportByteLength() measures.
class HidrawDevice : public HidDevice, public std::enable_shared_from_this<HidrawDevice> {
 public:
  using ReportSink =
      std::function<void(HidrawDevice& device, std::uint8_t reportId, const std::uint8_t* data, std::size_t size)>;

  HidrawDevice(EventLoop& loop, std::shared_ptr<const HidrawNodeInfo> info, StandInTurn standInTurn,
               StandInTiming standInTiming = {});
  ~HidrawDevice() override;
  HidrawDevice(const HidrawDevice&) = delete;
  HidrawDevice& operator=(const HidrawDevice&) = delete;

  const std::string& ProductString() const override;
  std::string Node() const override { return info_->node.string(); }
  std::uint16_t OutputReportByteLength() override;
  void WriteReport(const std::uint8_t* report, std::size_t length) override;
  void WriteHeartbeat(const std::uint8_t* report, std::size_t length, HeartbeatNow heartbeatNow) override;
  void StopStandingIn() override;
  Feeding TryToFeed() override;
  std::string OtherFeeder() const override;
  WriteOutcome AwaitWrites(std::chrono::milliseconds deadline) override;

  const std::shared_ptr<const HidrawNodeInfo>& Info() const { return info_; }
  bool CheckedOut() const { return checkedOut_; }
  bool IsReading() const { return static_cast<bool>(reading_); }

  // Opens the node read-write, else read-only, else write-only; when it is readable,
  // each input report read from it goes to sink, one at a time. A writer handed over
  // goes on writing when the node is still writable, and goes otherwise; without one,
  // nothing is written before TryToFeed takes the lock. Must be called
  // on an object owned by a shared_ptr.
  void CheckOut(ReportSink sink);
  // Stops reading and writing; the node is closed once the writer is done with it.
  void Release();
  // Stops reading, and hands the writer, with what it stands in for, to successor,
  // the same node's next object.
  void HandOver(HidrawDevice& successor);

 private:
  void StartReading();
  void StopReading();
  void ReadReports(unsigned events);
  void Deliver(const std::uint8_t* report, std::size_t length);
  void Close();

  EventLoop& loop_;
  std::shared_ptr<const HidrawNodeInfo> info_;
  const StandInTurn standInTurn_;
  const StandInTiming standInTiming_;
  // Shared with the writer, which may still be in a write when the device is released.
  std::shared_ptr<const int> descriptor_;
  int fd_ = -1;
  bool checkedOut_ = false;
  std::unique_ptr<HidReportWriter> writer_;
  // The open file to write on, while its lock is not yet this instance's.
  std::shared_ptr<const int> unlockedWriting_;
  ReportSink sink_;
  std::vector<std::uint8_t> readBuffer_;
  base::Subscription reading_;
};

}  // namespace platform::linux_backend
