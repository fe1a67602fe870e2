// Serves emulated hidraw nodes through libfuse's low-level interface. Plug and Unplug change the
// set of devices; the kernel's requests arrive in Callbacks on the loop thread and are answered
// there or parked. A parked read is finished by Deliver, an unplug or an interrupt, a stalled
// write by a second thread at its deadline. Both threads and the control calls share the model
// under mutex_, and each request must get exactly one reply, since libfuse frees it with the
// reply. The version macro must stand before the libfuse header, which selects its interface by
// it.
#define FUSE_USE_VERSION 35
#include "HidrawFilesystem.h"

#include <fuse_lowlevel.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <stdexcept>

#include "ControlProtocol.h"
#include "ReportDescriptor.h"

namespace emulator {
namespace {

constexpr fuse_ino_t kRootInode = FUSE_ROOT_ID;
// A device's inode is never reused, so a file left open across an unplug can never
// reach the device plugged after it.
constexpr std::uint64_t kFirstDeviceInode = 1000;
// hidraw keeps at most this many unread reports per reader and drops newer ones.
constexpr std::size_t kReportQueueLimit = 64;
// hidraw's write limits (HID_MAX_BUFFER_SIZE, and a report needs its ID byte and data).
constexpr std::size_t kMaxWrite = 16384;
constexpr std::size_t kMinWrite = 2;
// Once the log holds this many writes, each new one pushes out the oldest.
constexpr std::size_t kLogLimit = 1'000'000;
// Signals the FUSE loop's thread out of its read of /dev/fuse when it is to end.
constexpr int kWakeSignal = SIGUSR1;
// The pause between two wake signals while Stop waits for the loop to end.
constexpr auto kWakeRepeat = std::chrono::milliseconds(10);

struct stat RootAttributes() {
  struct stat st{};
  st.st_ino = kRootInode;
  st.st_mode = S_IFDIR | 0755;
  st.st_nlink = 2;
  return st;
}

// Regular files, readable and writable by anyone, so that the program can be tried
// without root; the mount is allow_other for the same reason.
struct stat NodeAttributes(std::uint64_t inode) {
  struct stat st{};
  st.st_ino = inode;
  st.st_mode = S_IFREG | 0666;
  st.st_nlink = 1;
  return st;
}

// Empty, but it has to exist: the default action of SIGUSR1 would end the process, and an ignored
// signal would not interrupt the read.
void WakeHandler(int) {}

}  // namespace

// Handlers take mutex_ themselves; the small helpers that touch the model expect it to be held
// already. A handler that neither replies nor parks its request would leave the calling program
// hanging.
struct HidrawFilesystem::Callbacks {
  static HidrawFilesystem& Self(fuse_req_t req) { return *static_cast<HidrawFilesystem*>(fuse_req_userdata(req)); }

  // Null for the root and for an unplugged device, whose inode has left the map even while files
  // on it are open.
  static std::shared_ptr<Device> DeviceOfInode(HidrawFilesystem& self, fuse_ino_t inode) {
    const auto it = self.inodes_.find(inode);
    return it == self.inodes_.end() ? nullptr : it->second;
  }

  static void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    HidrawFilesystem& self = Self(req);
    std::lock_guard lock(self.mutex_);
    const auto it = self.devices_.find(name);
    if (parent != kRootInode || it == self.devices_.end()) {
      fuse_reply_err(req, ENOENT);
      return;
    }
    fuse_entry_param entry{};
    entry.ino = it->second->inode;
    entry.attr = NodeAttributes(entry.ino);
    // No caching: a node must vanish the moment its device is unplugged.
    entry.attr_timeout = 0;
    entry.entry_timeout = 0;
    fuse_reply_entry(req, &entry);
  }

  // The zero timeout makes the kernel ask again each time, so an unplugged device's attributes
  // turn into ENOENT at once.
  static void GetAttr(fuse_req_t req, fuse_ino_t inode, fuse_file_info*) {
    HidrawFilesystem& self = Self(req);
    std::lock_guard lock(self.mutex_);
    if (inode == kRootInode) {
      const struct stat st = RootAttributes();
      fuse_reply_attr(req, &st, 0);
    } else if (DeviceOfInode(self, inode)) {
      const struct stat st = NodeAttributes(inode);
      fuse_reply_attr(req, &st, 0);
    } else {
      fuse_reply_err(req, ENOENT);
    }
  }

  // The offset is an index into the entries, with "." at 0 and ".." at 1. Each entry carries the
  // index of the one after it, so a call with offset 2 goes on at the first device. An offset past
  // the last entry gives an empty reply, which marks the end of the directory.
  static void ReadDir(fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
    HidrawFilesystem& self = Self(req);
    if (inode != kRootInode) {
      fuse_reply_err(req, ENOTDIR);
      return;
    }
    std::vector<std::pair<std::string, struct stat>> entries = {{".", RootAttributes()}, {"..", RootAttributes()}};
    {
      // The lock covers only the copying of the names; the encoding below works on the copy.
      std::lock_guard lock(self.mutex_);
      for (const auto& [node, device] : self.devices_) entries.push_back({node, NodeAttributes(device->inode)});
    }
    std::vector<char> buffer(size);
    std::size_t used = 0;
    for (std::size_t i = static_cast<std::size_t>(std::max<off_t>(offset, 0)); i < entries.size(); ++i) {
      const std::size_t need = fuse_add_direntry(req, buffer.data() + used, size - used, entries[i].first.c_str(),
                                                 &entries[i].second, static_cast<off_t>(i + 1));
      // fuse_add_direntry returns the size an entry needs even when it does not fit, and then
      // writes nothing. The entry is left for the kernel's next call.
      if (need > size - used) break;
      used += need;
    }
    fuse_reply_buf(req, buffer.data(), used);
  }

  static void Open(fuse_req_t req, fuse_ino_t inode, fuse_file_info* fi) {
    HidrawFilesystem& self = Self(req);
    std::lock_guard lock(self.mutex_);
    auto device = DeviceOfInode(self, inode);
    if (!device) {
      fuse_reply_err(req, inode == kRootInode ? EISDIR : ENODEV);
      return;
    }
    // Handle numbers are not reused, so a stale one cannot reach a later file.
    fi->fh = self.nextFileHandle_++;
    // One read() and one write() must each be exactly one request reaching us, with
    // nothing cached and no offsets.
    fi->direct_io = 1;
    fi->nonseekable = 1;
    fi->keep_cache = 0;
    ++device->opens;
    ++self.opens_;
    // The file shares ownership of the device, which therefore outlives an unplug until its last
    // file is released.
    self.files_[fi->fh].device = std::move(device);
    // If the reply fails, for instance because the open was interrupted, the kernel sends no
    // release, so the entry has to go here.
    if (fuse_reply_open(req, fi) != 0) self.files_.erase(fi->fh);
  }

  // The kernel sends this when the last descriptor of the open file is closed, also long after an
  // unplug. The poll handle belongs to the entry and must be freed with it.
  static void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    HidrawFilesystem& self = Self(req);
    std::lock_guard lock(self.mutex_);
    const auto it = self.files_.find(fi->fh);
    if (it != self.files_.end()) {
      if (it->second.poll) fuse_pollhandle_destroy(it->second.poll);
      self.files_.erase(it);
    }
    fuse_reply_err(req, 0);
  }

  // The open file a request is for; without one, the request is answered EBADF.
  static OpenFile* FileOrBadHandle(HidrawFilesystem& self, fuse_req_t req, const fuse_file_info* fi) {
    const auto it = self.files_.find(fi->fh);
    // The pointer is to a map element, so it stays good until that file is erased, which happens
    // under the same lock.
    if (it != self.files_.end()) return &it->second;
    fuse_reply_err(req, EBADF);
    return nullptr;
  }

  // A short read gets the start of the report and the rest is lost, as callers drop the whole
  // report: 4 bytes asked of a 9-byte report lose 5.
  static void ReplyReport(fuse_req_t req, std::size_t size, const std::vector<std::uint8_t>& report) {
    fuse_reply_buf(req, reinterpret_cast<const char*>(report.data()), std::min(size, report.size()));
  }

  // Answers a parked request with EINTR. Removing it under the lock keeps the other finishers from
  // replying to it a second time. When it is in neither list, it was answered already or not yet
  // parked, and nothing is done; Read and Write check for the second case before they park.
  static void Interrupted(fuse_req_t req, void* data) {
    auto& self = *static_cast<HidrawFilesystem*>(data);
    std::lock_guard lock(self.mutex_);
    const auto stalled = std::find_if(self.stalledWrites_.begin(), self.stalledWrites_.end(),
                                      [req](const StalledWrite& write) { return write.request == req; });
    if (stalled != self.stalledWrites_.end()) {
      self.stalledWrites_.erase(stalled);
      fuse_reply_err(req, EINTR);
      return;
    }
    for (auto& [handle, file] : self.files_) {
      const auto it = std::find_if(file.reads.begin(), file.reads.end(),
                                   [req](const PendingRead& read) { return read.request == req; });
      if (it != file.reads.end()) {
        file.reads.erase(it);
        fuse_reply_err(req, EINTR);
        return;
      }
    }
  }

  static void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info* fi) {
    HidrawFilesystem& self = Self(req);
    // Registered before the lock is taken: libfuse calls back at once, from this thread,
    // when the reader was interrupted already, and the callback takes the lock.
    fuse_req_interrupt_func(req, &Interrupted, &self);
    std::lock_guard lock(self.mutex_);
    OpenFile* const opened = FileOrBadHandle(self, req, fi);
    if (opened == nullptr) return;
    OpenFile& file = *opened;
    if (!file.device->plugged) {
      fuse_reply_err(req, EIO);
    } else if (!file.reports.empty()) {
      // Queued reports come before the O_NONBLOCK test, so both kinds of reader get them in order,
      // one per read.
      ReplyReport(req, size, file.reports.front());
      file.reports.pop_front();
    } else if ((fi->flags & O_NONBLOCK) != 0) {
      // A nonblocking reader is never parked; it is expected to poll or try again.
      fuse_reply_err(req, EAGAIN);
    } else if (fuse_req_interrupted(req)) {
      // The callback may have run at registration, when there was nothing to remove. Parking the
      // read now would leave it deaf to that interrupt.
      fuse_reply_err(req, EINTR);
    } else {
      // No reply yet. Deliver, UnplugLocked or Interrupted will take the request from here and
      // answer it.
      file.reads.push_back({req, size});
    }
  }

  static void Write(fuse_req_t req, fuse_ino_t, const char* buffer, size_t size, off_t, fuse_file_info* fi) {
    // Taken before the lock, so that waiting for another thread does not shift the logged time.
    const std::uint64_t arrived = MonotonicNs();
    HidrawFilesystem& self = Self(req);
    // A stalled write can be interrupted (the writer's process ends); registered before
    // the lock is taken, as for reads.
    fuse_req_interrupt_func(req, &Interrupted, &self);
    std::lock_guard lock(self.mutex_);
    const OpenFile* const file = FileOrBadHandle(self, req, fi);
    if (file == nullptr) return;
    const std::shared_ptr<Device> device = file->device;
    if (!device->plugged) {
      fuse_reply_err(req, ENODEV);
      return;
    }
    // A lone ID byte is refused, and so is a report of 16385 bytes.
    if (size < kMinWrite || size > kMaxWrite) {
      fuse_reply_err(req, EINVAL);
      return;
    }
    // Tested before the stall, so with both set the write fails at once. Neither a failed nor a
    // stalled write is logged or reaches the firmware.
    if (device->writesFail) {
      fuse_reply_err(req, EIO);
      return;
    }
    if (device->writeStall.count() > 0) {
      if (fuse_req_interrupted(req)) {
        fuse_reply_err(req, EINTR);
        return;
      }
      // Only the request is kept, not its bytes, because a stalled write ends in an error whatever
      // it carried.
      self.stalledWrites_.push_back({req, device, std::chrono::steady_clock::now() + device->writeStall});
      // The answering thread may be asleep until a later deadline, or without one; it must work
      // out its wait anew.
      self.stallChanged_.notify_all();
      return;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
    // Logged before the output report check, so a write refused with EPIPE still shows in the log.
    self.log_.push_back({self.nextSeq_++, device->place.Node(), arrived, {bytes, bytes + size}});
    if (self.log_.size() > kLogLimit) self.log_.pop_front();

    // A device without an output report stalls the transfer, as a real one does.
    if (device->spec.outputReportLength <= 1) {
      fuse_reply_err(req, EPIPE);
      return;
    }
    if (device->firmware) {
      // Answers are delivered before the write itself is acknowledged, so a reader can have them
      // before write() returns to the sender.
      for (auto& answer : device->firmware->Receive(bytes, size)) {
        // With report IDs the reader sees the ID in front, which makes the answer one byte longer
        // and shifts every index by one.
        if (device->spec.reportIds) answer.insert(answer.begin(), kInputReportId);
        self.Deliver(*device, answer);
      }
    }
    fuse_reply_write(req, size);
  }

  static void Poll(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, fuse_pollhandle* handle) {
    HidrawFilesystem& self = Self(req);
    std::lock_guard lock(self.mutex_);
    OpenFile* const opened = FileOrBadHandle(self, req, fi);
    if (opened == nullptr) {
      // The handle is ours as soon as it is passed in, so it must be freed on the error path too.
      if (handle) fuse_pollhandle_destroy(handle);
      return;
    }
    OpenFile& file = *opened;
    if (handle) {
      // One handle per open file is enough; the newest replaces the older one. It is null when the
      // caller does not ask to be notified.
      if (file.poll) fuse_pollhandle_destroy(file.poll);
      file.poll = handle;
    }
    unsigned events = POLLOUT | POLLWRNORM;
    if (!file.reports.empty()) events |= POLLIN | POLLRDNORM;
    // Assigned rather than added: a device that is gone is neither readable nor writable.
    if (!file.device->plugged) events = POLLERR | POLLHUP;
    fuse_reply_poll(req, events);
  }

  static void Ioctl(fuse_req_t req, fuse_ino_t, unsigned int cmd, void*, fuse_file_info* fi, unsigned,
                    const void*, size_t, size_t outSize) {
    HidrawFilesystem& self = Self(req);
    std::lock_guard lock(self.mutex_);
    const OpenFile* const file = FileOrBadHandle(self, req, fi);
    if (file == nullptr) return;
    const Device& device = *file->device;
    if (!device.plugged) {
      fuse_reply_err(req, ENODEV);
      return;
    }
    // The string ioctls carry the caller's buffer length in the command itself.
    const unsigned withoutSize = cmd & ~(static_cast<unsigned>(_IOC_SIZEMASK) << _IOC_SIZESHIFT);
    const auto replyString = [&](const std::string& text) {
      // As hidraw: the terminating zero is copied only when it fits.
      const std::size_t length = std::min(text.size() + 1, static_cast<std::size_t>(_IOC_SIZE(cmd)));
      fuse_reply_ioctl(req, static_cast<int>(length), text.c_str(), std::min(length, outSize));
    };

    if (cmd == HIDIOCGRDESCSIZE) {
      const int size = static_cast<int>(device.descriptor.size());
      fuse_reply_ioctl(req, 0, &size, sizeof size);
    } else if (cmd == HIDIOCGRDESC) {
      // The kernel hands a restricted ioctl no input, so the caller's size field cannot be
      // read back here; the whole descriptor is returned with its own size.
      hidraw_report_descriptor descriptor{};
      descriptor.size = static_cast<__u32>(device.descriptor.size());
      std::copy(device.descriptor.begin(), device.descriptor.end(), descriptor.value);
      fuse_reply_ioctl(req, 0, &descriptor, std::min(sizeof descriptor, outSize));
    } else if (cmd == HIDIOCGRAWINFO) {
      hidraw_devinfo info{};
      info.bustype = BUS_USB;
      // hidraw declares the IDs as signed, so 0xFFFF is passed as -1; the bits are kept and the
      // reader converts back.
      info.vendor = static_cast<__s16>(device.spec.vendorId);
      info.product = static_cast<__s16>(device.spec.productId);
      fuse_reply_ioctl(req, 0, &info, sizeof info);
    } else if (withoutSize == HIDIOCGRAWNAME(0)) {
      replyString(device.spec.EffectiveHidName());
    } else if (withoutSize == HIDIOCGRAWPHYS(0)) {
      replyString(HidPhys(device.place, device.spec));
    } else {
      fuse_reply_err(req, ENOTTY);
    }
  }
};

HidrawFilesystem::HidrawFilesystem(TreeRoots roots) : roots_(std::move(roots)) {}

// Both threads use this object, so they must be joined before its members go away.
HidrawFilesystem::~HidrawFilesystem() { Stop(); }

// Creates the session, mounts it and only then starts the two threads, so a throw from the setup
// steps leaves no thread behind. Devices may be plugged before or after, since Plug needs no
// session.
void HidrawFilesystem::Mount() {
  static const fuse_lowlevel_ops operations = [] {
    fuse_lowlevel_ops ops{};
    ops.lookup = &Callbacks::Lookup;
    ops.getattr = &Callbacks::GetAttr;
    ops.readdir = &Callbacks::ReadDir;
    ops.open = &Callbacks::Open;
    ops.release = &Callbacks::Release;
    ops.read = &Callbacks::Read;
    ops.write = &Callbacks::Write;
    ops.poll = &Callbacks::Poll;
    ops.ioctl = &Callbacks::Ioctl;
    return ops;
  }();

  struct sigaction wake{};
  wake.sa_handler = &WakeHandler;  // no SA_RESTART: the loop's read must return EINTR
  sigemptyset(&wake.sa_mask);
  if (sigaction(kWakeSignal, &wake, nullptr) != 0) throw std::runtime_error("cannot install the FUSE wake signal");

  // auto_unmount: fusermount3 takes the mount away even if this process is killed.
  char program[] = "kestrune-emulator";
  char optionFlag[] = "-o";
  char options[] = "allow_other,default_permissions,auto_unmount,fsname=kestrune-emulator,subtype=hidraw";
  char* argv[] = {program, optionFlag, options, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, argv);
  session_ = fuse_session_new(&args, &operations, sizeof operations, this);
  fuse_opt_free_args(&args);
  if (session_ == nullptr) throw std::runtime_error("cannot create the FUSE session");
  if (fuse_session_mount(session_, roots_.mount.c_str()) != 0) {
    fuse_session_destroy(session_);
    // Back to null, so that Stop and the destructor see nothing to take down.
    session_ = nullptr;
    throw std::runtime_error("cannot mount FUSE at " + roots_.mount.string());
  }

  {
    std::lock_guard lock(mutex_);
    // Stop leaves this set; it is reset so that a new Mount gets a working answering thread.
    stallsEnd_ = false;
  }
  stallAnswerer_ = std::thread([this] { AnswerStalledWrites(); });
  loopDone_ = false;
  loop_ = std::thread([this] {
    sigset_t wakeSet;
    sigemptyset(&wakeSet);
    sigaddset(&wakeSet, kWakeSignal);
    // A thread inherits its creator's signal mask. Were the signal blocked there, it would stay
    // pending here and never interrupt the read.
    pthread_sigmask(SIG_UNBLOCK, &wakeSet, nullptr);
    fuse_session_loop(session_);
    {
      std::lock_guard lock(loopMutex_);
      // Set however the loop ended, also when it was not Stop that ended it.
      loopDone_ = true;
    }
    loopEnded_.notify_all();
  });
}

// The order matters. Unplugging answers parked reads and stalled writes while the session still
// exists, then the answering thread ends, then the loop, and only then is the session destroyed. A
// null session makes a second call return at once.
void HidrawFilesystem::Stop() {
  if (session_ == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    while (!devices_.empty()) UnplugLocked(devices_.begin()->second);
  }
  StopStalledWrites();
  // This only sets a flag, which the loop does not see while it sits in its read; hence the
  // signal.
  fuse_session_exit(session_);
  {
    // The signal can land just before the loop enters its read and be lost; so it is
    // repeated until the loop says it has ended.
    std::unique_lock lock(loopMutex_);
    while (!loopDone_) {
      pthread_kill(loop_.native_handle(), kWakeSignal);
      // The wait gives up the lock, which the loop thread needs to report that it is done.
      loopEnded_.wait_for(lock, kWakeRepeat);
    }
  }
  loop_.join();
  {
    std::lock_guard lock(mutex_);
    for (auto& [handle, file] : files_) {
      // With the loop gone no release will come for files still open, so their poll handles are
      // freed here, before the session they belong to.
      if (file.poll) fuse_pollhandle_destroy(file.poll);
    }
    files_.clear();
  }
  fuse_session_unmount(session_);
  fuse_session_destroy(session_);
  session_ = nullptr;
}

std::shared_ptr<HidrawFilesystem::Device> HidrawFilesystem::PluggedDevice(const std::string& node) const {
  const auto it = devices_.find(node);
  if (it == devices_.end()) throw std::runtime_error("no device " + node);
  return it->second;
}

PlugResult HidrawFilesystem::Plug(const DeviceSpec& spec) {
  std::lock_guard lock(mutex_);
  auto device = std::make_shared<Device>();
  // The kernel gives the lowest free minor, so numbers come back after an unplug.
  while (devices_.count(device->place.Node()) != 0) ++device->place.minor;
  // Unlike the minor, the sequence is not given out again, so the inode made from it is unique:
  // sequence 1 gives inode 1001.
  device->place.sequence = nextSequence_++;
  device->spec = spec;
  device->descriptor =
      spec.descriptor.empty() ? VendorReportDescriptor(spec.inputDataLength, spec.outputReportLength, spec.reportIds)
                              : spec.descriptor;
  if (spec.firmware) device->firmware.emplace(spec.inputDataLength);
  device->inode = kFirstDeviceInode + device->place.sequence;

  // The tree comes first and the node last: by the time a program can find the node, its sysfs
  // entries and both map entries are there.
  CreateDeviceTree(roots_, device->place, spec, device->descriptor);
  devices_[device->place.Node()] = device;
  inodes_[device->inode] = device;
  CreateDeviceNode(roots_, device->place);
  return {device->place.Node(), MonotonicNs()};
}

// Called with mutex_ held. Leaves open files in place but marks their device as gone, so later
// reads, writes and polls on them get errors, and answers what was waiting now.
void HidrawFilesystem::UnplugLocked(std::shared_ptr<Device> device) {
  device->plugged = false;
  devices_.erase(device->place.Node());
  inodes_.erase(device->inode);
  for (auto& [handle, file] : files_) {
    if (file.device != device) continue;
    for (const PendingRead& read : file.reads) fuse_reply_err(read.request, EIO);
    file.reads.clear();
    // Reports not yet read are lost with the device.
    file.reports.clear();
    // The poller asks again and now gets POLLERR and POLLHUP.
    WakePoller(file);
  }
  // The predicate replies as it selects, so a request is answered exactly when it leaves the list.
  std::erase_if(stalledWrites_, [&device](const StalledWrite& write) {
    if (write.device != device) return false;
    fuse_reply_err(write.request, ENODEV);
    return true;
  });
  // The reverse of Plug: the node goes first, then the tree it refers to.
  RemoveDeviceNode(roots_, device->place);
  RemoveDeviceTree(roots_, device->place, device->spec);
}

void HidrawFilesystem::Unplug(const std::string& node) {
  std::lock_guard lock(mutex_);
  UnplugLocked(PluggedDevice(node));
}

// The notification only makes the kernel poll again. The handle is kept for the next one, until it
// is replaced or the file is closed.
void HidrawFilesystem::WakePoller(OpenFile& file) {
  if (file.poll) fuse_lowlevel_notify_poll(file.poll);
}

// Each open file gets its own copy of the report. A file never has both parked reads and queued
// reports: Read parks only when the queue is empty, and this queues only when no read waits.
void HidrawFilesystem::Deliver(const Device& device, const std::vector<std::uint8_t>& report) {
  for (auto& [handle, file] : files_) {
    if (file.device.get() != &device) continue;
    if (!file.reads.empty()) {
      Callbacks::ReplyReport(file.reads.front().request, file.reads.front().size, report);
      // One report finishes one read; further parked reads wait for the next report.
      file.reads.pop_front();
    } else if (file.reports.size() < kReportQueueLimit) {
      file.reports.push_back(report);
      WakePoller(file);
    }
  }
}

void HidrawFilesystem::Inject(const std::string& node, const std::vector<std::uint8_t>& report) {
  std::lock_guard lock(mutex_);
  Deliver(*PluggedDevice(node), report);
}

void HidrawFilesystem::FailWrites(const std::string& node, bool fail) {
  std::lock_guard lock(mutex_);
  PluggedDevice(node)->writesFail = fail;
}

// Applies to writes that arrive from now on. Those already parked keep the deadline they were
// given.
void HidrawFilesystem::StallWrites(const std::string& node, std::chrono::milliseconds stall) {
  std::lock_guard lock(mutex_);
  PluggedDevice(node)->writeStall = stall;
}

// Sleeps until the earliest deadline, or without limit when nothing is stalled, and starts over
// after every wakeup. A spurious wakeup therefore costs only one more pass.
void HidrawFilesystem::AnswerStalledWrites() {
  std::unique_lock lock(mutex_);
  while (!stallsEnd_) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(stalledWrites_, [now](const StalledWrite& write) {
      if (write.answerAt > now) return false;
      fuse_reply_err(write.request, ETIMEDOUT);
      return true;
    });
    if (stalledWrites_.empty()) {
      stallChanged_.wait(lock);
    } else {
      // The first entry need not be the earliest, because each device has its own stall: a 5 s
      // write may be followed by a 1 s one.
      const auto next = std::min_element(stalledWrites_.begin(), stalledWrites_.end(),
                                         [](const StalledWrite& a, const StalledWrite& b) {
                                           return a.answerAt < b.answerAt;
                                         });
      stallChanged_.wait_until(lock, next->answerAt);
    }
  }
  for (const StalledWrite& write : stalledWrites_) fuse_reply_err(write.request, EIO);
  stalledWrites_.clear();
}

void HidrawFilesystem::StopStalledWrites() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the thread cannot test the flag, miss the notification and then
    // sleep for good.
    stallsEnd_ = true;
  }
  stallChanged_.notify_all();
  if (stallAnswerer_.joinable()) stallAnswerer_.join();
}

// The change runs with mutex_ held, so it must not call this object's locking methods. An error it
// returns is thrown, but edits it made before that are not undone.
void HidrawFilesystem::ChangeFirmware(const std::string& node,
                                      const std::function<std::optional<std::string>(FirmwareState&)>& change) {
  std::lock_guard lock(mutex_);
  const auto device = PluggedDevice(node);
  if (!device->firmware) throw std::runtime_error(node + " has no firmware");
  if (const auto error = change(device->firmware->State())) throw std::runtime_error(*error);
}

// Returns a copy, which later reports do not alter.
FirmwareState HidrawFilesystem::Firmware(const std::string& node) const {
  std::lock_guard lock(mutex_);
  const auto device = PluggedDevice(node);
  if (!device->firmware) throw std::runtime_error(node + " has no firmware");
  return device->firmware->State();
}

// To follow the log, pass the last seq seen plus one; 0 gives all that is still kept. Numbers go
// on counting when old records are dropped, so a gap at the start shows a loss.
std::vector<OutputRecord> HidrawFilesystem::Log(std::uint64_t fromSeq) const {
  std::lock_guard lock(mutex_);
  std::vector<OutputRecord> records;
  for (const OutputRecord& record : log_) {
    if (record.seq >= fromSeq) records.push_back(record);
  }
  return records;
}

OpenFiles HidrawFilesystem::Files(const std::string& node) const {
  std::lock_guard lock(mutex_);
  const auto device = node.empty() ? nullptr : PluggedDevice(node);
  OpenFiles counts;
  // Counts opens so far, closed ones included: since the plug for one device, or over the whole
  // mount. The other counts are of the present moment.
  counts.opened = device ? device->opens : opens_;
  for (const auto& [handle, file] : files_) {
    // Compared by device, not by name, so files left from an earlier device of the same name are
    // not counted.
    if (device && file.device != device) continue;
    ++counts.open;
    counts.blockedReads += file.reads.size();
    if (file.poll) ++counts.polls;
  }
  for (const StalledWrite& write : stalledWrites_) {
    if (!device || write.device == device) ++counts.stalledWrites;
  }
  return counts;
}

std::vector<std::pair<std::string, std::string>> HidrawFilesystem::Describe() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> devices;
  // The map sorts names as text, so a name ending in 10 comes before one ending in 2.
  for (const auto& [node, device] : devices_) devices.emplace_back(node, device->spec.product);
  return devices;
}

}  // namespace emulator
