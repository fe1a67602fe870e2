#include "platform/linux/hid/HidrawDevice.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/Dispatch.h"
#include "base/Log.h"
#include "platform/linux/hid/FlockHolder.h"

namespace platform::linux_backend {
namespace {

// A device that floods the node must not keep the loop from the heartbeat timer: the
// watch fires again for what is left.
constexpr int kMaxReportsPerWakeup = 16;

struct OpenedNode {
  int fd = -1;
  bool readable = false;
  bool writable = false;
};

// A node the user may only read or only write is still a device, as it is with a
// watchdog opened without full access: it gets no reader, or its writes do nothing.
// O_NOCTTY: run as a service, the program is a session leader without a terminal, and a
// node that turned out to be one must not become its controlling terminal.
OpenedNode OpenNode(const HidrawNodeInfo& info) {
  const std::filesystem::path& node = info.node;
  int error = 0;
  struct Mode {
    int flags;
    bool readable;
    bool writable;
  };
  constexpr std::array<Mode, 3> kModes = {{{O_RDWR, true, true}, {O_RDONLY, true, false}, {O_WRONLY, false, true}}};
  for (const Mode& mode : kModes) {
    const int fd = open(node.c_str(), mode.flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) return {fd, mode.readable, mode.writable};
    if (error == 0 || errno != EACCES) error = errno;
  }
  base::LogWarning(NodeAndProduct(info) + ": refused: " + std::strerror(error));
  return {};
}

// Without a known input length, room for the longest report the kernel hands out.
std::size_t ReadBufferBytes(const std::optional<ReportLayout>& layout) {
  if (layout && layout->LongestInputBytes() > 0) return layout->LongestInputBytes() + 1;
  return kMaxReportBytes;
}

// Closes the node once neither the reader nor the writer needs it, on a thread of its
// own: closing a hidraw node waits until no write to any hidraw node is in progress (the
// kernel's lock of all minors), so a stalled device would hold whoever closes.
std::shared_ptr<const int> SharedDescriptor(int fd) {
  return {new int(fd), [](const int* owned) {
            const int fd = *owned;
            delete owned;
            try {
              std::thread([fd] { close(fd); }).detach();
            } catch (const std::system_error&) {
              close(fd);
            }
          }};
}

// The whole report or the error: a short write counts as a failed one.
int WriteWhole(int fd, const std::vector<std::uint8_t>& report) {
  for (;;) {
    const ssize_t written = write(fd, report.data(), report.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    return written == static_cast<ssize_t>(report.size()) ? 0 : EIO;
  }
}

HidReportWriter::Report Numbered(const HidrawNodeInfo& info, const std::uint8_t* report, std::size_t length) {
  HidReportWriter::Report numbered(report, report + length);
  if (info.layout && info.layout->usesReportIds && numbered[0] == 0) {
    numbered[0] = info.layout->LongestOutputReportId();
  }
  return numbered;
}

}  // namespace

HidrawDevice::HidrawDevice(EventLoop& loop, std::shared_ptr<const HidrawNodeInfo> info, StandInTurn standInTurn,
                           StandInTiming standInTiming)
    : loop_(loop), info_(std::move(info)), standInTurn_(std::move(standInTurn)), standInTiming_(standInTiming) {}

HidrawDevice::~HidrawDevice() { Release(); }

const std::string& HidrawDevice::ProductString() const { return info_->product; }

std::uint16_t HidrawDevice::OutputReportByteLength() {
  if (!info_->layout || info_->layout->LongestOutputBytes() == 0) return 0;
  // The parser bounds a report to kMaxReportBytes - 1, so the length fits.
  return static_cast<std::uint16_t>(info_->layout->LongestOutputBytes() + 1);
}

// A failed write is dropped, as every command's is; only the log hears of it.
void HidrawDevice::WriteReport(const std::uint8_t* report, std::size_t length) {
  if (!writer_ || length == 0) return;
  writer_->Command(Numbered(*info_, report, length));
}

void HidrawDevice::WriteHeartbeat(const std::uint8_t* report, std::size_t length, HeartbeatNow heartbeatNow) {
  if (!writer_ || length == 0) return;
  // The writer's own heartbeats go out under the same report ID as the program's. They
  // may go on after this object is gone, from the writer handed over to its successor.
  writer_->Heartbeat(Numbered(*info_, report, length), [info = info_, heartbeatNow = std::move(heartbeatNow)] {
    const HidReportWriter::Report now = heartbeatNow();
    return Numbered(*info, now.data(), now.size());
  });
}

void HidrawDevice::StopStandingIn() {
  if (writer_) writer_->StopStandingIn();
}

WriteOutcome HidrawDevice::AwaitWrites(std::chrono::milliseconds deadline) {
  if (!writer_) return {WriteOutcome::Status::Refused, 0};
  return writer_->AwaitWrites(deadline);
}

void HidrawDevice::CheckOut(ReportSink sink) {
  checkedOut_ = true;
  const OpenedNode opened = OpenNode(*info_);
  // A node that may no longer be written takes no more reports, not even from the
  // file its handed-over writer opened before.
  if (!opened.writable) writer_.reset();
  if (opened.fd < 0) return;
  fd_ = opened.fd;
  descriptor_ = SharedDescriptor(opened.fd);
  sink_ = std::move(sink);
  if (opened.writable && !writer_) {
    // The writer writes on an open file of its own: on a node that is a regular file the
    // kernel serialises reads and writes of one open file, and a write the device holds
    // up would hold up the loop's next read with it. The lock that makes this instance
    // the device's only writer on the machine is taken on that same open file.
    unlockedWriting_ = descriptor_;
    if (opened.readable) {
      const int own = open(info_->node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (own >= 0) unlockedWriting_ = SharedDescriptor(own);
    }
  }
  if (opened.readable) StartReading();
}

// The lock lives with the node's inode, so it holds against every instance of every
// user, and the kernel lets go of it when the open file goes, however the process ends.
// Never waited for: another instance's lock is a standing, not a delay.
Feeding HidrawDevice::TryToFeed() {
  if (!unlockedWriting_) return Feeding::Feeds;
  if (flock(*unlockedWriting_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Feeding::StandsBy;
    // A file system that keeps no locks: the watchdog is fed all the same, as a watchdog
    // left unfed would reset a healthy PC.
    base::LogWarning(NodeAndProduct(*info_) + ": cannot be locked for this instance alone (" + std::strerror(errno) +
                     "); fed without the lock");
  }
  writer_ = std::make_unique<HidReportWriter>(
      NodeAndProduct(*info_),
      [writing = std::exchange(unlockedWriting_, nullptr)](const HidReportWriter::Report& report) {
        return WriteWhole(*writing, report);
      },
      standInTurn_, standInTiming_);
  return Feeding::Feeds;
}

std::string HidrawDevice::OtherFeeder() const {
  if (!unlockedWriting_) return {};
  return DescribeFlockHolder(*unlockedWriting_);
}

void HidrawDevice::Release() {
  StopReading();
  Close();
}

// The writer keeps its own share of the descriptor it writes on.
void HidrawDevice::HandOver(HidrawDevice& successor) {
  StopReading();
  successor.writer_ = std::move(writer_);
  Close();
}

void HidrawDevice::StartReading() {
  readBuffer_.resize(ReadBufferBytes(info_->layout));
  std::weak_ptr<HidrawDevice> weak = weak_from_this();
  reading_ = loop_.WatchDescriptor(fd_, kIoReadable, [weak](unsigned events) {
    // Held for the whole read loop: the data handler may drop the last other reference.
    if (const std::shared_ptr<HidrawDevice> self = weak.lock()) self->ReadReports(events);
  });
}

void HidrawDevice::StopReading() { reading_.Reset(); }

void HidrawDevice::ReadReports(unsigned events) {
  for (int reports = 0; reports < kMaxReportsPerWakeup && IsReading(); ++reports) {
    const ssize_t count = read(fd_, readBuffer_.data(), readBuffer_.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) {
      // A hang-up with nothing left to read would wake the loop for ever.
      if (events & kIoError) StopReading();
      return;
    }
    // An error (EIO, ENODEV, ENOTCONN, a hang-up) or the end of the data: the device
    // is gone or was never readable, and its reading ends without a word.
    if (count <= 0) {
      StopReading();
      return;
    }
    Deliver(readBuffer_.data(), static_cast<std::size_t>(count));
  }
}

// hidraw puts the report ID first only for devices that number their reports.
void HidrawDevice::Deliver(const std::uint8_t* report, std::size_t length) {
  if (info_->layout && info_->layout->usesReportIds) {
    base::Dispatch(sink_, *this, report[0], report + 1, length - 1);
  } else {
    base::Dispatch(sink_, *this, std::uint8_t{0}, report, length);
  }
}

void HidrawDevice::Close() {
  writer_.reset();
  unlockedWriting_.reset();
  descriptor_.reset();
  fd_ = -1;
}

}  // namespace platform::linux_backend
