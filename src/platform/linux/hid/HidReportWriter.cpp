#include "platform/linux/hid/HidReportWriter.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "base/Log.h"
#include "platform/linux/session/Realtime.h"

namespace platform::linux_backend {
namespace {

using SteadyClock = std::chrono::steady_clock;

void CountWrite(int error, bool heartbeat, bool standIn) {
  WriteTally& tally = ReportWriteTally();
  if (error != 0) {
    tally.writeErrors.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (!heartbeat) return;
  tally.heartbeats.fetch_add(1, std::memory_order_relaxed);
  if (standIn) tally.standInHeartbeats.fetch_add(1, std::memory_order_relaxed);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  tally.lastHeartbeatUnixMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(now).count(),
                                  std::memory_order_relaxed);
}

// A writer that is not in a write ends at once when told to stop; one that is must not
// hold up the loop's thread, which gives the device back, until its device answers.
constexpr auto kJoinWait = std::chrono::milliseconds(10);

}  // namespace

struct HidReportWriter::State {
  State(std::string name, WriteFunction write, StandInTurn turn, StandInTiming timing)
      : name(std::move(name)), write(std::move(write)), turn(std::move(turn)), timing(timing) {}

  const std::string name;
  const WriteFunction write;
  const StandInTurn turn;
  const StandInTiming timing;

  std::mutex mutex;
  std::condition_variable wake;  // something for the thread to do
  std::condition_variable idle;  // nothing left to write, or the thread has ended

  struct Entry {
    Report report;
    bool heartbeat = false;
  };
  std::deque<Entry> queue;
  bool writing = false;
  bool stopping = false;
  bool exited = false;
  WriteOutcome last;
  bool writesFailing = false;

  // Set by the program's latest heartbeat; empty when there is nothing to stand in for.
  HidDevice::HeartbeatNow heartbeatNow;
  std::uint64_t ownTurn = 0;
  SteadyClock::time_point lastProgramHeartbeat;
  SteadyClock::time_point standInDue;
  bool standingIn = false;

  void DropWaitingHeartbeats() {
    std::erase_if(queue, [](const Entry& entry) { return entry.heartbeat; });
  }

  void EndStandingIn(const char* why) {
    heartbeatNow = nullptr;
    if (!std::exchange(standingIn, false)) return;
    base::LogInfo(name + ": the writer stops standing in for the heartbeat: " + why);
  }

  // Its turn passes when another device gets the program's heartbeat.
  bool MayStandIn() {
    if (!heartbeatNow) return false;
    if (turn->load() == ownTurn) return true;
    EndStandingIn("another watchdog is fed");
    return false;
  }

  void NoteWriteResult(int error) {
    if ((error != 0) == writesFailing) return;
    writesFailing = error != 0;
    if (writesFailing) {
      base::LogError(name + ": writes fail: " + std::strerror(error));
    } else {
      base::LogInfo(name + ": writes work again");
    }
  }

  // Writes with the lock released, so that the program can hand over more meanwhile.
  int WriteUnlocked(std::unique_lock<std::mutex>& lock, const Report& report) {
    writing = true;
    lock.unlock();
    const int error = write(report);
    lock.lock();
    writing = false;
    NoteWriteResult(error);
    return error;
  }

  void StandIn(std::unique_lock<std::mutex>& lock, SteadyClock::time_point now) {
    if (now - lastProgramHeartbeat > timing.bound) {
      EndStandingIn("the program has sent none for too long");
      return;
    }
    if (!standingIn) {
      standingIn = true;
      base::LogWarning(name + ": the program's heartbeat is late: the writer stands in for it");
    }
    const Report report = heartbeatNow();
    standInDue += timing.period;
    if (standInDue <= now) standInDue = now + timing.period;
    CountWrite(WriteUnlocked(lock, report), true, true);
  }

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!queue.empty()) {
        const Entry entry = std::move(queue.front());
        queue.pop_front();
        const int error = WriteUnlocked(lock, entry.report);
        CountWrite(error, entry.heartbeat, false);
        last = error == 0 ? WriteOutcome{} : WriteOutcome{WriteOutcome::Status::Failed, error};
      } else if (stopping) {
        break;
      } else if (!MayStandIn()) {
        wake.wait(lock);
      } else if (const auto now = SteadyClock::now(); now < standInDue) {
        wake.wait_until(lock, standInDue);
      } else {
        StandIn(lock, now);
      }
      if (queue.empty() && !writing) idle.notify_all();
    }
    exited = true;
    idle.notify_all();
  }

  bool Exited() {
    std::lock_guard lock(mutex);
    return exited;
  }
};

namespace {

// Threads of writers that were still in a write when their device was given back:
// joined as soon as that write has returned, or left to end with the process.
class RetiredWriters {
 public:
  using Writer = std::pair<std::thread, std::shared_ptr<HidReportWriter::State>>;

  ~RetiredWriters() {
    std::lock_guard lock(mutex_);
    for (Writer& writer : writers_) {
      if (writer.second->Exited()) {
        writer.first.join();
      } else {
        writer.first.detach();
      }
    }
  }

  void Add(Writer writer) {
    std::lock_guard lock(mutex_);
    JoinEnded();
    writers_.push_back(std::move(writer));
  }

  void Reap() {
    std::lock_guard lock(mutex_);
    JoinEnded();
  }

 private:
  void JoinEnded() {
    std::erase_if(writers_, [](Writer& writer) {
      if (!writer.second->Exited()) return false;
      writer.first.join();
      return true;
    });
  }

  std::mutex mutex_;
  std::vector<Writer> writers_;
};

RetiredWriters& Retired() {
  static RetiredWriters retired;
  return retired;
}

}  // namespace

WriteTally& ReportWriteTally() {
  static WriteTally tally;
  return tally;
}

HidReportWriter::HidReportWriter(std::string deviceName, WriteFunction write, StandInTurn turn, StandInTiming timing)
    : state_(std::make_shared<State>(std::move(deviceName), std::move(write), std::move(turn), timing)) {
  Retired().Reap();
  thread_ = std::thread([state = state_] { state->Run(); });
  ScheduleDeviceWriter(thread_);
}

HidReportWriter::~HidReportWriter() {
  Stop();
  bool exited = false;
  {
    std::unique_lock lock(state_->mutex);
    exited = state_->idle.wait_for(lock, kJoinWait, [this] { return state_->exited; });
  }
  if (exited) {
    thread_.join();
  } else {
    Retired().Add({std::move(thread_), state_});
  }
}

// The thread is woken once the lock is let go, so that it does not wake only to wait
// for the lock: a sleep less per report.
void HidReportWriter::Command(Report report) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->queue.push_back({std::move(report), false});
  }
  state_->wake.notify_one();
}

void HidReportWriter::Heartbeat(Report report, HidDevice::HeartbeatNow heartbeatNow) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return;
  state_->DropWaitingHeartbeats();
  state_->queue.push_back({std::move(report), true});
  if (state_->standingIn) {
    state_->standingIn = false;
    base::LogInfo(state_->name + ": the program's heartbeat is back: the writer stops standing in for it");
  }
  state_->heartbeatNow = std::move(heartbeatNow);
  state_->ownTurn = ++*state_->turn;
  state_->lastProgramHeartbeat = SteadyClock::now();
  state_->standInDue = state_->lastProgramHeartbeat + state_->timing.period + state_->timing.lateness;
  lock.unlock();
  state_->wake.notify_one();
}

void HidReportWriter::StopStandingIn() {
  std::lock_guard lock(state_->mutex);
  state_->EndStandingIn("the program feeds this watchdog no more");
  state_->wake.notify_one();
}

WriteOutcome HidReportWriter::AwaitWrites(std::chrono::milliseconds deadline) {
  std::unique_lock lock(state_->mutex);
  const bool done =
      state_->idle.wait_for(lock, deadline, [this] { return state_->queue.empty() && !state_->writing; });
  if (!done) return {WriteOutcome::Status::Pending, 0};
  return state_->last;
}

void HidReportWriter::Stop() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->DropWaitingHeartbeats();
  state_->EndStandingIn("the device was given back");
  state_->wake.notify_one();
}

}  // namespace platform::linux_backend
