#include "platform/linux/hid/DeviceChangeMonitor.h"

#include <linux/netlink.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <systemd/sd-device.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/Dispatch.h"
#include "base/Log.h"
#include "platform/linux/pci/PciFunctions.h"
#include "platform/linux/pci/SysfsPaths.h"

namespace platform::linux_backend {
namespace {

constexpr char kUdevControlSocket[] = "/run/udev/control";
constexpr char kNodePrefix[] = "hidraw";
constexpr std::uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr int kNoticeGatheringMs = 2;
// A flood of events is read over several loop turns, so that timers still run.
constexpr int kMaxUeventsPerWakeup = 256;
constexpr int kMaxEntryReadsPerWakeup = 16;

// The kernel's multicast group of uevents; udev's own is 2.
constexpr unsigned kKernelUeventGroup = 1;
// Room for a burst of uevents while the loop is busy; taken from memory only when used.
constexpr int kUeventBufferBytes = 4 * 1024 * 1024;
// A uevent message is at most a few kilobytes (the kernel's limit is 2 KiB of values).
constexpr std::size_t kUeventMessageBytes = 8192;

void EnlargeReceiveBuffer(int fd) {
  // Forcing needs CAP_NET_ADMIN; without it the system's cap applies.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kUeventBufferBytes, sizeof kUeventBufferBytes) < 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kUeventBufferBytes, sizeof kUeventBufferBytes);
  }
}

// True when the socket overflowed since last asked (and clears it): events were lost.
bool TakeOverflow(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == ENOBUFS;
}

}  // namespace

UeventMeaning MeaningOfUevent(const Uevent& event) {
  if (event.action != "add" && event.action != "remove") return {};
  // A HID device comes with its hidraw node; either uevent may come first.
  if (event.subsystem == "hid" || event.subsystem == "hidraw") return {.deviceChange = true, .hidChange = true};
  return {.deviceChange = event.devpath.starts_with("/devices/") && !event.devpath.starts_with("/devices/virtual/")};
}

bool HasEntryEvent(const char* buffer, std::size_t length, std::string_view prefix) {
  std::size_t offset = 0;
  while (length - offset >= sizeof(inotify_event)) {
    inotify_event header;
    std::memcpy(&header, buffer + offset, sizeof header);
    const std::size_t nameOffset = offset + sizeof header;
    if (length - nameOffset < header.len) return false;
    if (header.mask & IN_Q_OVERFLOW) return true;
    const std::string_view name(buffer + nameOffset, strnlen(buffer + nameOffset, header.len));
    if (name.starts_with(prefix)) return true;
    offset = nameOffset + header.len;
  }
  return false;
}

std::optional<Uevent> ParseKernelUevent(std::string_view message) {
  // Every line, the header too, ends with a NUL.
  if (message.empty() || message.back() != '\0') return std::nullopt;
  const std::size_t headerEnd = message.find('\0');
  const std::string_view header = message.substr(0, headerEnd);
  const std::size_t at = header.find('@');
  if (at == std::string_view::npos || at == 0 || header.substr(at + 1, 1) != "/") return std::nullopt;
  std::optional<std::string_view> action;
  std::optional<std::string_view> subsystem;
  for (std::size_t start = headerEnd + 1; start < message.size();) {
    const std::size_t end = message.find('\0', start);
    const std::string_view line = message.substr(start, end - start);
    if (line.starts_with("ACTION=")) action = line.substr(7);
    if (line.starts_with("SUBSYSTEM=")) subsystem = line.substr(10);
    start = end + 1;
  }
  if (!action || !subsystem) return std::nullopt;
  return Uevent{*action, *subsystem, header.substr(at + 1)};
}

UeventSource UeventSourceOfThisMachine() {
  return access(kUdevControlSocket, F_OK) == 0 ? UeventSource::kUdev : UeventSource::kKernel;
}

UeventWatch::UeventWatch(EventLoop& loop, UeventSource source, std::function<void(bool hidChanged)> onChange)
    : onChange_(std::move(onChange)) {
  const char* name = source == UeventSource::kUdev ? "udev" : "kernel";
  const bool opened = source == UeventSource::kUdev ? OpenUdevMonitor() : OpenKernelSocket();
  if (!opened) {
    base::LogWarning(std::string("device notices: no uevents from ") + name + ": " + std::strerror(errno));
    return;
  }
  if (source == UeventSource::kUdev) {
    watch_ = loop.WatchDescriptor(sd_event_get_fd(udevEvents_), kIoReadable, [this](unsigned) { ReadUdevEvents(); });
  } else {
    watch_ = loop.WatchDescriptor(kernelSocket_, kIoReadable, [this](unsigned) { ReadKernelEvents(); });
  }
  base::LogInfo(std::string("device notices: uevents from ") + name);
}

UeventWatch::~UeventWatch() {
  watch_.Reset();
  sd_device_monitor_unref(udevMonitor_);
  sd_event_unref(udevEvents_);
  if (kernelSocket_ >= 0) close(kernelSocket_);
}

bool UeventWatch::OpenUdevMonitor() {
  int result = sd_event_new(&udevEvents_);
  if (result >= 0) result = sd_device_monitor_new(&udevMonitor_);
  if (result >= 0) result = sd_device_monitor_set_receive_buffer_size(udevMonitor_, kUeventBufferBytes);
  if (result >= 0) result = sd_device_monitor_attach_event(udevMonitor_, udevEvents_);
  if (result >= 0) result = sd_device_monitor_start(udevMonitor_, &UeventWatch::OnUdevDevice, this);
  if (result >= 0) result = sd_event_source_get_io_fd(sd_device_monitor_get_event_source(udevMonitor_));
  if (result < 0) {
    errno = -result;
    udevMonitor_ = sd_device_monitor_unref(udevMonitor_);
    udevEvents_ = sd_event_unref(udevEvents_);
    return false;
  }
  udevSocket_ = result;
  return true;
}

bool UeventWatch::OpenKernelSocket() {
  kernelSocket_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (kernelSocket_ < 0) return false;
  EnlargeReceiveBuffer(kernelSocket_);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelUeventGroup;
  if (bind(kernelSocket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    const int error = errno;
    close(kernelSocket_);
    kernelSocket_ = -1;
    errno = error;
    return false;
  }
  return true;
}

void UeventWatch::Note(const Uevent& event) {
  const UeventMeaning meaning = MeaningOfUevent(event);
  changed_ = changed_ || meaning.deviceChange;
  hidChanged_ = hidChanged_ || meaning.hidChange;
}

int UeventWatch::OnUdevDevice(sd_device_monitor*, sd_device* device, void* self) {
  sd_device_action_t action = _SD_DEVICE_ACTION_INVALID;
  const char* subsystem = nullptr;
  const char* devpath = nullptr;
  if (sd_device_get_action(device, &action) < 0 || sd_device_get_subsystem(device, &subsystem) < 0 ||
      sd_device_get_devpath(device, &devpath) < 0) {
    return 0;
  }
  if (action == SD_DEVICE_ADD || action == SD_DEVICE_REMOVE) {
    static_cast<UeventWatch*>(self)->Note(Uevent{action == SD_DEVICE_ADD ? "add" : "remove", subsystem, devpath});
  }
  return 0;
}

// sd-device's monitor reads one message each time its loop runs, and drops the
// overflow error of its socket quietly: that error is taken here before each read.
void UeventWatch::ReadUdevEvents() {
  for (int events = 0; events < kMaxUeventsPerWakeup; ++events) {
    if (TakeOverflow(udevSocket_)) changed_ = hidChanged_ = true;
    if (sd_event_run(udevEvents_, 0) <= 0) break;
  }
  if (std::exchange(changed_, false)) onChange_(std::exchange(hidChanged_, false));
}

void UeventWatch::ReadKernelEvents() {
  std::array<char, kUeventMessageBytes> buffer;
  for (int events = 0; events < kMaxUeventsPerWakeup; ++events) {
    sockaddr_nl sender{};
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t count = recvmsg(kernelSocket_, &message, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // ENOBUFS: the socket overflowed and events were lost.
      if (errno == ENOBUFS) changed_ = hidChanged_ = true;
      break;
    }
    // Any process of the namespace with CAP_NET_ADMIN may send to the group; only the
    // kernel's own (port 0) are uevents.
    if (sender.nl_pid != 0 || (message.msg_flags & MSG_TRUNC) != 0) continue;
    if (const auto event = ParseKernelUevent(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
      Note(*event);
    }
  }
  if (std::exchange(changed_, false)) onChange_(std::exchange(hidChanged_, false));
}

EntryWatch::EntryWatch(EventLoop& loop, const std::filesystem::path& folder, std::string namePrefix,
                       std::function<void()> onChange)
    : namePrefix_(std::move(namePrefix)), onChange_(std::move(onChange)) {
  Open(loop, folder);
}

EntryWatch::~EntryWatch() {
  watch_.Reset();
  if (fd_ >= 0) close(fd_);
}

void EntryWatch::Open(EventLoop& loop, const std::filesystem::path& folder) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), kEntryEvents) < 0) {
    close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) {
    base::LogWarning("device notices: cannot watch " + folder.string() + ": " + std::strerror(errno));
    return;
  }
  watch_ = loop.WatchDescriptor(fd_, kIoReadable, [this](unsigned) { ReadEvents(); });
  base::LogInfo("device notices: " + (namePrefix_.empty() ? std::string() : namePrefix_ + " ") + "entries in " +
                folder.string());
}

void EntryWatch::ReadEvents() {
  alignas(inotify_event) std::array<char, 4096> buffer;
  bool changed = false;
  for (int reads = 0; reads < kMaxEntryReadsPerWakeup; ++reads) {
    const ssize_t count = read(fd_, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    changed = HasEntryEvent(buffer.data(), static_cast<std::size_t>(count), namePrefix_) || changed;
  }
  if (changed) onChange_();
}

base::Subscription NoticeSubscribers::Subscribe(std::function<void()> onNotice) {
  std::erase_if(subscribers_, [](const std::weak_ptr<Subscriber>& subscriber) { return subscriber.expired(); });
  auto subscriber = std::make_shared<Subscriber>(std::move(onNotice));
  subscribers_.push_back(subscriber);
  return base::Subscription(std::move(subscriber));
}

void NoticeSubscribers::Notify() {
  // A copy: a subscriber may subscribe another while it runs. Each is looked up just
  // before its turn, so that one that stopped listening meanwhile is not called.
  const std::vector<std::weak_ptr<Subscriber>> subscribers = subscribers_;
  for (const auto& weak : subscribers) {
    if (const auto subscriber = weak.lock()) base::Dispatch(*subscriber);
  }
}

DeviceChangeMonitor::DeviceChangeMonitor(EventLoop& loop)
    : loop_(loop),
      uevents_(loop, [this](bool hidChanged) { NoteChange(hidChanged); }),
      hidrawEntries_(loop, DevRoot(), kNodePrefix, [this] { NoteChange(true); }),
      pciEntries_(loop, PciDevicesFolder(SysfsRoot()), "", [this] { NoteChange(false); }) {}

base::Subscription DeviceChangeMonitor::Subscribe(std::function<void()> onNotice) {
  return subscribers_.Subscribe(std::move(onNotice));
}

void DeviceChangeMonitor::NoteChange(bool hidChanged) {
  gatheredHidChange_ = gatheredHidChange_ || hidChanged;
  if (!gathering_) gathering_ = loop_.StartTimer(EventLoop::Milliseconds(kNoticeGatheringMs), [this] { Notify(); });
}

// The HID side first, so that the windows' handlers of the notice see its new list.
void DeviceChangeMonitor::Notify() {
  gathering_.Reset();
  const bool hidChanged = std::exchange(gatheredHidChange_, false);
  if (hidChanged) hidNodeSubscribers_.Notify();
  subscribers_.Notify();
}

}  // namespace platform::linux_backend
