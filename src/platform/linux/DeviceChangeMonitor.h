#pragma once

#include <libudev.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/Subscription.h"
#include "platform/DeviceNotices.h"
#include "platform/EventLoop.h"

namespace platform::linux_backend {

// True when a buffer that inotify filled holds an event about a hidraw* entry, or tells
// that the queue overflowed (events were lost, so one of them may have been such an
// event).
bool HasHidrawEntryEvent(const char* buffer, std::size_t length);

// The uevents with ACTION add or remove: from udev's monitor when udevd runs (its
// events come once udev has set the node's permissions), else from the kernel's.
// onChange runs once for each wake-up that read at least one such event. Without
// netlink (a sandbox) it stays silent.
class UeventWatch {
 public:
  UeventWatch(EventLoop& loop, std::function<void()> onChange);
  UeventWatch(const UeventWatch&) = delete;
  UeventWatch& operator=(const UeventWatch&) = delete;

 private:
  struct UdevDeleter {
    void operator()(udev* context) const { udev_unref(context); }
  };
  struct MonitorDeleter {
    void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
  };

  void Open(EventLoop& loop);
  void ReadEvents();

  std::function<void()> onChange_;
  std::unique_ptr<udev, UdevDeleter> udev_;
  std::unique_ptr<udev_monitor, MonitorDeleter> monitor_;
  base::Subscription watch_;  // declared last: gone before the monitor
};

// hidraw* entries created in, removed from or moved in or out of one folder: how nodes
// made without uevents (the emulator's, a container's) are seen. onChange runs once for
// each wake-up that read at least one such event.
class HidrawEntryWatch {
 public:
  HidrawEntryWatch(EventLoop& loop, const std::filesystem::path& folder, std::function<void()> onChange);
  ~HidrawEntryWatch();
  HidrawEntryWatch(const HidrawEntryWatch&) = delete;
  HidrawEntryWatch& operator=(const HidrawEntryWatch&) = delete;

 private:
  void Open(EventLoop& loop, const std::filesystem::path& folder);
  void ReadEvents();

  std::function<void()> onChange_;
  int fd_ = -1;
  base::Subscription watch_;
};

// The device-node change notices of the program: uevents, and hidraw entries in DEV.
// One plug makes a burst of events from both; what arrives within a short gathering
// time of the first makes one notice, well within 100 ms. Every subscriber gets each.
class DeviceChangeMonitor : public DeviceNotices {
 public:
  explicit DeviceChangeMonitor(EventLoop& loop);
  DeviceChangeMonitor(const DeviceChangeMonitor&) = delete;
  DeviceChangeMonitor& operator=(const DeviceChangeMonitor&) = delete;

  void Subscribe(std::function<void()> onNotice) override;

 private:
  void NoteChange();
  void Notify();

  EventLoop& loop_;
  base::Subscription gathering_;
  std::vector<std::function<void()>> subscribers_;
  // Declared after what their callbacks use, so that they are gone first.
  UeventWatch uevents_;
  HidrawEntryWatch entries_;
};

}  // namespace platform::linux_backend
