#include "platform/linux/DeviceChangeMonitor.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/Dispatch.h"
#include "base/Log.h"
#include "platform/linux/PciFunctions.h"
#include "platform/linux/SysfsPaths.h"

namespace platform::linux_backend {
namespace {

constexpr char kUdevControlSocket[] = "/run/udev/control";
constexpr char kNodePrefix[] = "hidraw";
// Attribute changes, opens and writes are left out, so using a device node wakes nobody. A rename
// inside the folder gives two events, from and to.
constexpr std::uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr int kNoticeGatheringMs = 2;
// A flood of events is read over several loop turns, so that timers still run.
constexpr int kMaxUeventsPerWakeup = 256;
// With the 4096-byte buffer of ReadEvents this is at most 64 KiB a wake-up.
constexpr int kMaxEntryReadsPerWakeup = 16;

bool Is(const char* text, std::string_view expected) { return text != nullptr && text == expected; }

}  // namespace

UeventMeaning MeaningOfUevent(const char* action, const char* subsystem, const char* devpath) {
  if (!Is(action, "add") && !Is(action, "remove")) return {};
  // A HID device comes with its hidraw node; either uevent may come first.
  if (Is(subsystem, "hid") || Is(subsystem, "hidraw")) return {.deviceChange = true, .hidChange = true};
  const std::string_view path = devpath != nullptr ? devpath : "";
  return {.deviceChange = path.starts_with("/devices/") && !path.starts_with("/devices/virtual/")};
}

// Walks the records, each a header followed by header.len bytes of NUL-padded name. A 16-byte
// header with len 16 for "hidraw3" puts the next record at offset 32. Because a name that would
// run past the end stops the walk, offset never exceeds length and the unsigned subtractions
// cannot wrap.
bool HasEntryEvent(const char* buffer, std::size_t length, std::string_view prefix) {
  std::size_t offset = 0;
  while (length - offset >= sizeof(inotify_event)) {
    inotify_event header;
    // Copied out, since the caller's char buffer need not be aligned for the struct.
    std::memcpy(&header, buffer + offset, sizeof header);
    const std::size_t nameOffset = offset + sizeof header;
    if (length - nameOffset < header.len) return false;
    // An overflow record carries no name, so it has to be recognised before the prefix test.
    if (header.mask & IN_Q_OVERFLOW) return true;
    const std::string_view name(buffer + nameOffset, strnlen(buffer + nameOffset, header.len));
    if (name.starts_with(prefix)) return true;
    offset = nameOffset + header.len;
  }
  return false;
}

UeventWatch::UeventWatch(EventLoop& loop, std::function<void(bool hidChanged)> onChange) : onChange_(std::move(onChange)) {
  Open(loop);
}

void UeventWatch::Open(EventLoop& loop) {
  udev_.reset(udev_new());
  if (!udev_) return;
  const char* source = access(kUdevControlSocket, F_OK) == 0 ? "udev" : "kernel";
  monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), source));
  if (!monitor_ || udev_monitor_enable_receiving(monitor_.get()) < 0) {
    base::LogWarning(std::string("device notices: no uevents from ") + source + ": " + std::strerror(errno));
    monitor_.reset();
    return;
  }
  watch_ = loop.WatchDescriptor(udev_monitor_get_fd(monitor_.get()), kIoReadable, [this](unsigned) { ReadEvents(); });
  base::LogInfo(std::string("device notices: uevents from ") + source);
}

void UeventWatch::ReadEvents() {
  bool changed = false;
  bool hidChanged = false;
  for (int events = 0; events < kMaxUeventsPerWakeup; ++events) {
    udev_device* device = udev_monitor_receive_device(monitor_.get());
    if (device == nullptr) {
      // ENOBUFS: the socket overflowed and events were lost.
      if (errno == ENOBUFS) changed = hidChanged = true;
      break;
    }
    const UeventMeaning meaning = MeaningOfUevent(
        udev_device_get_action(device), udev_device_get_subsystem(device), udev_device_get_devpath(device));
    changed = changed || meaning.deviceChange;
    hidChanged = hidChanged || meaning.hidChange;
    udev_device_unref(device);
  }
  if (changed) onChange_(hidChanged);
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
    // Closing and resetting to -1 sends this failure down the same path as a failed inotify_init1,
    // and keeps the destructor from closing the descriptor again.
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
  // Must hold at least one event with the longest name (16 + 255 + 1 bytes), or read fails. The
  // kernel never splits an event between two reads.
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

// The returned subscription keeps the callback alive; the list has only a weak reference. Expired
// entries are swept here and nowhere else, which keeps the list from growing with every past
// subscriber.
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
    // The locked pointer keeps the callback alive while it runs, even if it drops its own
    // subscription.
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

// Later changes do not restart the timer, so a long burst cannot put the notice off. Changes at 0,
// 1 and 5 ms make two notices, at about 2 and 7 ms.
void DeviceChangeMonitor::NoteChange(bool hidChanged) {
  gatheredHidChange_ = gatheredHidChange_ || hidChanged;
  if (!gathering_) gathering_ = loop_.StartTimer(EventLoop::Milliseconds(kNoticeGatheringMs), [this] { Notify(); });
}

// The HID side first, so that the windows' handlers of the notice see its new list.
void DeviceChangeMonitor::Notify() {
  // Timer and flag are cleared before any subscriber runs, so a change noted by a handler starts a
  // gathering of its own instead of being lost.
  gathering_.Reset();
  const bool hidChanged = std::exchange(gatheredHidChange_, false);
  if (hidChanged) hidNodeSubscribers_.Notify();
  subscribers_.Notify();
}

}  // namespace platform::linux_backend
