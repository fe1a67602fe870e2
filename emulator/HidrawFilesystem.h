#pragma once

// The emulated hidraw nodes: a FUSE file system whose files behave as /dev/hidrawN does
// (one write() is one output report, one read() one input report, poll(), the hidraw
// ioctls, errors once the device is gone), and the devices behind them with their
// sysfs trees and firmware.
//
// The FUSE loop runs on a thread of its own and never blocks: a blocking read that
// finds no report is answered later, when a report arrives, the device goes or the
// reader is interrupted. The control channel calls in from another thread; one mutex
// guards the whole model.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ControlProtocol.h"
#include "DeviceSpec.h"
#include "Firmware.h"
#include "SysfsTree.h"

struct fuse_session;
struct fuse_pollhandle;
struct fuse_req;

namespace emulator {

struct OutputRecord {
  std::uint64_t seq = 0;
  std::string node;
  std::uint64_t monotonicNs = 0;  // CLOCK_MONOTONIC when the write arrived
  std::vector<std::uint8_t> bytes;
};

struct PlugResult {
  std::string node;
  std::uint64_t monotonicNs = 0;  // CLOCK_MONOTONIC once DEV/hidrawN exists
};

class HidrawFilesystem {
 public:
  explicit HidrawFilesystem(TreeRoots roots);
  ~HidrawFilesystem();
  HidrawFilesystem(const HidrawFilesystem&) = delete;
  HidrawFilesystem& operator=(const HidrawFilesystem&) = delete;

  // Mounts at roots.mount and starts the FUSE loop; throws std::runtime_error.
  void Mount();
  // Unplugs every device, ends the loop and unmounts. Safe to call twice.
  void Stop();

  // The following throw std::runtime_error for an unknown node or a refused change.
  PlugResult Plug(const DeviceSpec& spec);
  void Unplug(const std::string& node);
  // Queues report as one read() returns it, for every reader of the node.
  void Inject(const std::string& node, const std::vector<std::uint8_t>& report);
  // Makes every write to the node fail with EIO (a device that stopped taking reports),
  // or work again.
  void FailWrites(const std::string& node, bool fail);
  // Makes every write to the node wait that long and then fail with ETIMEDOUT, as a
  // USB device that stops taking its output reports makes hidraw's writes do; zero
  // makes writes answer at once again. The report does not reach the device.
  void StallWrites(const std::string& node, std::chrono::milliseconds stall);
  // Runs change on the node's firmware state; its error text is thrown.
  void ChangeFirmware(const std::string& node, const std::function<std::optional<std::string>(FirmwareState&)>& change);
  FirmwareState Firmware(const std::string& node) const;
  std::vector<OutputRecord> Log(std::uint64_t fromSeq) const;
  // The node's open files; with an empty node, every open file, an unplugged device's too.
  OpenFiles Files(const std::string& node) const;
  // Node and product string of every plugged device, by node.
  std::vector<std::pair<std::string, std::string>> Describe() const;

  // The FUSE operations: static functions that reach this object through the request's
  // user data and work on its private model.
  struct Callbacks;

 private:
  struct Device {
    DevicePlace place;
    DeviceSpec spec;
    std::vector<std::uint8_t> descriptor;
    std::optional<WatchdogFirmware> firmware;
    std::uint64_t inode = 0;
    bool plugged = true;
    bool writesFail = false;
    std::chrono::milliseconds writeStall{0};
    std::size_t opens = 0;  // every open() since the plug
  };
  struct StalledWrite {
    fuse_req* request;
    std::shared_ptr<Device> device;
    std::chrono::steady_clock::time_point answerAt;
  };
  struct PendingRead {
    fuse_req* request;
    std::size_t size;
  };
  struct OpenFile {
    std::shared_ptr<Device> device;
    std::deque<std::vector<std::uint8_t>> reports;
    std::deque<PendingRead> reads;
    fuse_pollhandle* poll = nullptr;
  };

  std::shared_ptr<Device> PluggedDevice(const std::string& node) const;  // under the lock; throws
  void Deliver(const Device& device, const std::vector<std::uint8_t>& report);  // under the lock
  void WakePoller(OpenFile& file);                                            // under the lock
  // By value: the caller's pointer may be the very map entry that unplugging erases.
  void UnplugLocked(std::shared_ptr<Device> device);
  // Answers each stalled write when its time is up; runs on a thread of its own.
  void AnswerStalledWrites();
  void StopStalledWrites();

  TreeRoots roots_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Device>> devices_;    // plugged, by node
  std::map<std::uint64_t, std::shared_ptr<Device>> inodes_;   // plugged, by inode
  std::map<std::uint64_t, OpenFile> files_;                   // by FUSE file handle
  std::uint64_t nextFileHandle_ = 1;
  std::size_t opens_ = 0;  // every open() on the mount
  unsigned nextSequence_ = 1;
  std::deque<OutputRecord> log_;
  std::uint64_t nextSeq_ = 0;

  std::vector<StalledWrite> stalledWrites_;  // under mutex_
  std::condition_variable stallChanged_;     // with mutex_
  bool stallsEnd_ = false;
  std::thread stallAnswerer_;

  fuse_session* session_ = nullptr;
  std::thread loop_;
  std::mutex loopMutex_;
  std::condition_variable loopEnded_;
  bool loopDone_ = false;
};

}  // namespace emulator
