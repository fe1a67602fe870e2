#include "platform/linux/HidrawDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/Dispatch.h"

namespace platform::linux_backend {
namespace {

// A device that floods the node must not keep the loop from the heartbeat timer: the
// notifier fires again for what is left.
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
OpenedNode OpenNode(const std::filesystem::path& node) {
  struct Mode {
    int flags;
    bool readable;
    bool writable;
  };
  constexpr std::array<Mode, 3> kModes = {{{O_RDWR, true, true}, {O_RDONLY, true, false}, {O_WRONLY, false, true}}};
  for (const Mode& mode : kModes) {
    const int fd = open(node.c_str(), mode.flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) return {fd, mode.readable, mode.writable};
  }
  return {};
}

// Without a known input length, room for the longest report the kernel hands out.
std::size_t ReadBufferBytes(const std::optional<ReportLayout>& layout) {
  if (layout && layout->LongestInputBytes() > 0) return layout->LongestInputBytes() + 1;
  return kMaxReportBytes;
}

}  // namespace

HidrawDevice::HidrawDevice(std::shared_ptr<const HidrawNodeInfo> info) : info_(std::move(info)) {}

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
  // The result is not looked at: a failed write is dropped, as every command's is.
  static_cast<void>(write(fd_, numbered.data(), numbered.size()));
}

void HidrawDevice::CheckOut(ReportSink sink) {
  checkedOut_ = true;
  const OpenedNode opened = OpenNode(info_->node);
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
  notifier_.reset(new QSocketNotifier(fd_, QSocketNotifier::Read));
  std::weak_ptr<HidrawDevice> weak = weak_from_this();
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [weak] {
    // Held for the whole read loop: the data handler may drop the last other reference.
    if (const std::shared_ptr<HidrawDevice> self = weak.lock()) self->ReadReports();
  });
}

void HidrawDevice::StopReading() {
  if (!notifier_) return;
  notifier_->setEnabled(false);
  notifier_.reset();
}

void HidrawDevice::ReadReports() {
  for (int reports = 0; reports < kMaxReportsPerWakeup && IsReading(); ++reports) {
    const ssize_t count = read(fd_, readBuffer_.data(), readBuffer_.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return;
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
