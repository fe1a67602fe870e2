#include "platform/linux/HidrawDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/Dispatch.h"
#include "base/Log.h"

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

}  // namespace

HidrawDevice::HidrawDevice(EventLoop& loop, std::shared_ptr<const HidrawNodeInfo> info)
    : loop_(loop), info_(std::move(info)) {}

HidrawDevice::~HidrawDevice() { Release(); }

const std::string& HidrawDevice::ProductString() const { return info_->product; }

std::uint16_t HidrawDevice::OutputReportByteLength() {
  if (!info_->layout || info_->layout->LongestOutputBytes() == 0) return 0;
  // The parser bounds a report to kMaxReportBytes - 1, so the length fits.
  return static_cast<std::uint16_t>(info_->layout->LongestOutputBytes() + 1);
}

void HidrawDevice::WriteReport(const std::uint8_t* report, std::size_t length) {
  if (!writable_ || length == 0) return;
  std::vector<std::uint8_t> numbered(report, report + length);
  if (info_->layout && info_->layout->usesReportIds && numbered[0] == 0) {
    numbered[0] = info_->layout->LongestOutputReportId();
  }
  // A failed write is dropped, as every command's is; only the log hears of it.
  const ssize_t written = write(fd_, numbered.data(), numbered.size());
  NoteWriteResult(written == static_cast<ssize_t>(numbered.size()), written < 0 ? errno : EIO);
}

void HidrawDevice::NoteWriteResult(bool written, int error) {
  if (written == !writesFailing_) return;
  writesFailing_ = !written;
  if (writesFailing_) {
    base::LogError(NodeAndProduct(*info_) + ": writes fail: " + std::strerror(error));
  } else {
    base::LogInfo(NodeAndProduct(*info_) + ": writes work again");
  }
}

void HidrawDevice::CheckOut(ReportSink sink) {
  checkedOut_ = true;
  const OpenedNode opened = OpenNode(*info_);
  fd_ = opened.fd;
  writable_ = opened.writable;
  sink_ = std::move(sink);
  if (opened.readable) StartReading();
}

void HidrawDevice::Release() {
  StopReading();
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
  writable_ = false;
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

}  // namespace platform::linux_backend
