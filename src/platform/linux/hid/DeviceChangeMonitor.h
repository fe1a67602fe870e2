#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Subscription.h"
#include "platform/DeviceNotices.h"
#include "platform/EventLoop.h"

struct sd_device;
struct sd_device_monitor;
struct sd_event;

namespace platform::linux_backend {

// True when a buffer that inotify filled holds an event about an entry whose name starts
// with the prefix, or tells that the queue overflowed (events were lost, so one of them
// may have been such an event).
bool HasEntryEvent(const char* buffer, std::size_t length, std::string_view prefix);

// What the program needs of one uevent (any field may be empty).
struct Uevent {
  std::string_view action;
  std::string_view subsystem;
  std::string_view devpath;
};

// What one uevent means to the program.
struct UeventMeaning {
  bool deviceChange = false;  // a device came or went
  bool hidChange = false;     // and it was a HID device or a hidraw node
};

// A device change is an add or remove of a device under /devices. Not one of the
// virtual devices, which no hardware backs: each FUSE mount anywhere on the machine
// adds and removes a "bdi" device, a container its veth pair, a snap its loop device,
// and a countdown that every one of them started again would never end. HID devices
// count wherever they are: Bluetooth keyboards and mice come through uhid, which is
// virtual. Modules and drivers (their uevents are outside /devices) are no devices.
UeventMeaning MeaningOfUevent(const Uevent& event);

// A uevent message as the kernel sends it ("ACTION@DEVPATH", then NUL-ended KEY=VALUE
// lines); nullopt for anything else (udev's messages, a truncated one).
std::optional<Uevent> ParseKernelUevent(std::string_view message);

// Where uevents are read: udev's monitor once udev has set a device up, or the kernel's
// own when no udevd runs (a container, a minimal system).
enum class UeventSource { kUdev, kKernel };
UeventSource UeventSourceOfThisMachine();

// The uevents that are device changes: from udev's monitor when udevd runs (its
// events come once udev has set the node's permissions), else from the kernel's, taking
// only what the kernel itself sent. onChange runs once for each wake-up that read at
// least one such event, told whether one of them was a HID device's or a hidraw node's
// (or whether events were lost, so that one may have been). Without netlink (a
// sandbox) it stays silent.
class UeventWatch {
 public:
  UeventWatch(EventLoop& loop, std::function<void(bool hidChanged)> onChange)
      : UeventWatch(loop, UeventSourceOfThisMachine(), std::move(onChange)) {}
  UeventWatch(EventLoop& loop, UeventSource source, std::function<void(bool hidChanged)> onChange);
  ~UeventWatch();
  UeventWatch(const UeventWatch&) = delete;
  UeventWatch& operator=(const UeventWatch&) = delete;

 private:
  bool OpenUdevMonitor();
  bool OpenKernelSocket();
  void ReadUdevEvents();
  void ReadKernelEvents();
  void Note(const Uevent& event);
  static int OnUdevDevice(sd_device_monitor* monitor, sd_device* device, void* self);

  std::function<void(bool hidChanged)> onChange_;
  bool changed_ = false;
  bool hidChanged_ = false;
  // udev's messages are read through sd-device's monitor, which runs on an sd-event
  // loop: one of its own, turned whenever its descriptor is ready on the program's.
  sd_event* udevEvents_ = nullptr;
  sd_device_monitor* udevMonitor_ = nullptr;
  int udevSocket_ = -1;  // the monitor's, for its pending error
  int kernelSocket_ = -1;
  base::Subscription watch_;  // declared last: gone before what it reads
};

// Entries whose names start with the prefix (every entry for an empty one) created in,
// removed from or moved in or out of one folder: how devices made without uevents (the
// emulator's, a container's) are seen. The kernel's own sysfs entries raise no such
// event, so a watch on a sysfs folder costs nothing on a real machine. onChange runs
// once for each wake-up that read at least one such event.
class EntryWatch {
 public:
  EntryWatch(EventLoop& loop, const std::filesystem::path& folder, std::string namePrefix,
             std::function<void()> onChange);
  ~EntryWatch();
  EntryWatch(const EntryWatch&) = delete;
  EntryWatch& operator=(const EntryWatch&) = delete;

 private:
  void Open(EventLoop& loop, const std::filesystem::path& folder);
  void ReadEvents();

  std::string namePrefix_;
  std::function<void()> onChange_;
  int fd_ = -1;
  base::Subscription watch_;
};

// Notices handed to every subscriber while it holds its subscription; a subscription
// may outlive the list.
class NoticeSubscribers : public DeviceNotices {
 public:
  base::Subscription Subscribe(std::function<void()> onNotice) override;
  void Notify();

 private:
  using Subscriber = std::function<void()>;
  std::vector<std::weak_ptr<Subscriber>> subscribers_;
};

// The device-node change notices of the program: uevents, hidraw entries in DEV and
// PCI device entries in SYSFS. One plug makes a burst of events from all; what arrives
// within a short gathering time of the first makes one notice, well within 100 ms.
// Every subscriber gets each while it holds its subscription.
//
// Most device changes (a network bridge, a FUSE mount, a GPU) cannot change the
// hidraw nodes, so those that can are told apart: HidNodeNotices() gives the notices
// of a burst that held a HID or hidraw uevent or a hidraw entry in DEV, before every
// subscriber of the monitor itself gets the same burst's notice.
class DeviceChangeMonitor : public DeviceNotices {
 public:
  explicit DeviceChangeMonitor(EventLoop& loop);
  DeviceChangeMonitor(const DeviceChangeMonitor&) = delete;
  DeviceChangeMonitor& operator=(const DeviceChangeMonitor&) = delete;

  base::Subscription Subscribe(std::function<void()> onNotice) override;
  DeviceNotices& HidNodeNotices() { return hidNodeSubscribers_; }

  // A change that some other look found (a GPU fallen off the bus raises no uevent)
  // makes a notice like any event.
  void NoteChange() { NoteChange(false); }

 private:
  void NoteChange(bool hidChanged);
  void Notify();

  EventLoop& loop_;
  base::Subscription gathering_;
  bool gatheredHidChange_ = false;
  NoticeSubscribers subscribers_;
  NoticeSubscribers hidNodeSubscribers_;
  // Declared after what their callbacks use, so that they are gone first.
  UeventWatch uevents_;
  EntryWatch hidrawEntries_;
  EntryWatch pciEntries_;
};

}  // namespace platform::linux_backend
