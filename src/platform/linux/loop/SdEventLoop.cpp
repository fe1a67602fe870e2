#include "platform/linux/loop/SdEventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "base/Dispatch.h"
#include "base/Log.h"

namespace platform::linux_backend {

// One source with its callback. The handle owns it; sd-event only borrows the pointer.
// The callback is copied before it runs, so that a callback may end its own source.
struct EventSource {
  sd_event_source* source = nullptr;
  std::function<void(unsigned)> onReady;
  std::function<void()> onFire;
  std::uint64_t intervalUs = 0;
  // A coarse timer's due time; its sd-event time is the latest it may fire.
  bool coarse = false;
  std::uint64_t dueUs = 0;

  ~EventSource() { sd_event_source_disable_unref(source); }
};

namespace {

constexpr std::uint64_t kMicrosecondsPerMillisecond = 1000;
// sd-event may move a timer later by up to its accuracy to save wake-ups; the heartbeat
// wants none of that (0 would mean sd-event's default of 250 ms).
constexpr std::uint64_t kTimerAccuracyUs = 1;
constexpr int kMaxDispatchesPerPump = 64;

base::Subscription Held(std::shared_ptr<EventSource> source) { return base::Subscription(std::move(source)); }

void LogRefused(const char* what, int error) {
  base::LogError(std::string("event loop: cannot ") + what + ": " + std::strerror(-error));
}

std::uint64_t ToMicroseconds(EventLoop::Milliseconds duration) {
  return duration.count() <= 0 ? 0 : static_cast<std::uint64_t>(duration.count()) * kMicrosecondsPerMillisecond;
}

int OnIo(sd_event_source*, int, std::uint32_t revents, void* userdata) {
  unsigned events = 0;
  if (revents & EPOLLIN) events |= kIoReadable;
  if (revents & EPOLLOUT) events |= kIoWritable;
  if (revents & (EPOLLERR | EPOLLHUP)) events |= kIoError;
  const auto onReady = static_cast<EventSource*>(userdata)->onReady;
  base::Dispatch(onReady, events);
  return 0;
}

int OnOnce(sd_event_source*, std::uint64_t, void* userdata) {
  const auto onFire = static_cast<EventSource*>(userdata)->onFire;
  base::Dispatch(onFire);
  return 0;
}

int OnRepeat(sd_event_source* source, std::uint64_t due, void* userdata) {
  auto* self = static_cast<EventSource*>(userdata);
  std::uint64_t now = 0;
  sd_event_now(sd_event_source_get_event(source), CLOCK_MONOTONIC, &now);
  std::uint64_t next = due + self->intervalUs;
  if (next <= now) next = now + self->intervalUs;
  // Re-armed before the callback runs: the callback may end this very source.
  sd_event_source_set_time(source, next);
  const auto onFire = self->onFire;
  base::Dispatch(onFire);
  return 0;
}

std::uint64_t LoopNow(sd_event* event) {
  std::uint64_t now = 0;
  sd_event_now(event, CLOCK_MONOTONIC, &now);
  return now;
}

// A coarse timer that is due: its next due time counts on from this one, as an exact
// timer's does, and the latest it may wait for another wake-up is one interval later.
void FireCoarse(EventSource& self, std::uint64_t now) {
  std::uint64_t next = self.dueUs + self.intervalUs;
  if (next <= now) next = now + self.intervalUs;
  self.dueUs = next;
  // Re-armed before the callback runs: the callback may end this very source.
  sd_event_source_set_time(self.source, next + self.intervalUs);
  const auto onFire = self.onFire;
  base::Dispatch(onFire);
}

// Nothing else woke the loop while a coarse timer waited.
int OnCoarseDeadline(sd_event_source* source, std::uint64_t, void* userdata) {
  FireCoarse(*static_cast<EventSource*>(userdata), LoopNow(sd_event_source_get_event(source)));
  return 0;
}

int OnSignal(sd_event_source*, const signalfd_siginfo*, void* userdata) {
  const auto onFire = static_cast<EventSource*>(userdata)->onFire;
  base::Dispatch(onFire);
  return 0;
}

}  // namespace

SdEventLoop::SdEventLoop() {
  if (const int error = sd_event_new(&event_); error < 0) {
    throw std::system_error(-error, std::generic_category(), "sd_event_new");
  }
  // Keep-alive pings when a service manager asks for them (WatchdogSec=).
  sd_event_set_watchdog(event_, 1);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    const int error = errno;
    sd_event_unref(event_);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
  wakeWatch_ = WatchDescriptor(wakeFd_, kIoReadable, [this](unsigned) { RunPosted(); });
  // A post source runs after every other source's dispatch, within the same wake-up.
  sd_event_add_post(
      event_, &afterEachDispatch_,
      [](sd_event_source*, void* userdata) {
        static_cast<SdEventLoop*>(userdata)->FireDueCoarseTimers();
        return 0;
      },
      this);
}

SdEventLoop::~SdEventLoop() {
  sd_event_source_disable_unref(afterEachDispatch_);
  wakeWatch_.Reset();
  close(wakeFd_);
  sd_event_unref(event_);
}

base::Subscription SdEventLoop::WatchDescriptor(int fd, unsigned events,
                                                std::function<void(unsigned events)> onReady) {
  auto source = std::make_shared<EventSource>();
  source->onReady = std::move(onReady);
  std::uint32_t epollEvents = 0;
  if (events & kIoReadable) epollEvents |= EPOLLIN;
  if (events & kIoWritable) epollEvents |= EPOLLOUT;
  if (const int error = sd_event_add_io(event_, &source->source, fd, epollEvents, OnIo, source.get()); error < 0) {
    LogRefused(("watch descriptor " + std::to_string(fd)).c_str(), error);
    return {};
  }
  return Held(std::move(source));
}

base::Subscription SdEventLoop::StartTimer(Milliseconds delay, std::function<void()> onTimer) {
  auto source = std::make_shared<EventSource>();
  source->onFire = std::move(onTimer);
  if (const int error = sd_event_add_time_relative(event_, &source->source, CLOCK_MONOTONIC, ToMicroseconds(delay),
                                                   kTimerAccuracyUs, OnOnce, source.get());
      error < 0) {
    LogRefused("start a timer", error);
    return {};
  }
  return Held(std::move(source));
}

base::Subscription SdEventLoop::StartRepeatingTimer(Milliseconds interval, std::function<void()> onTimer,
                                                    TimerPrecision precision) {
  auto source = std::make_shared<EventSource>();
  source->onFire = std::move(onTimer);
  // An interval of 0 would fire without end and starve every other source.
  source->intervalUs = std::max<std::uint64_t>(ToMicroseconds(interval), kMicrosecondsPerMillisecond);
  int error = 0;
  if (precision == TimerPrecision::kCoarse) {
    // sd-event's own accuracy would not do: it wakes at a moment of its choosing within
    // the allowed span (a 250 ms step), not at the next wake-up that comes anyway.
    source->coarse = true;
    source->dueUs = LoopNow(event_) + source->intervalUs;
    error = sd_event_add_time(event_, &source->source, CLOCK_MONOTONIC, source->dueUs + source->intervalUs,
                              kTimerAccuracyUs, OnCoarseDeadline, source.get());
  } else {
    error = sd_event_add_time_relative(event_, &source->source, CLOCK_MONOTONIC, source->intervalUs,
                                       kTimerAccuracyUs, OnRepeat, source.get());
  }
  if (error < 0) {
    LogRefused("start a timer", error);
    return {};
  }
  sd_event_source_set_enabled(source->source, SD_EVENT_ON);
  if (source->coarse) {
    std::erase_if(coarseTimers_, [](const std::weak_ptr<EventSource>& timer) { return timer.expired(); });
    coarseTimers_.push_back(source);
  }
  return Held(std::move(source));
}

void SdEventLoop::FireDueCoarseTimers() {
  const std::uint64_t now = LoopNow(event_);
  // Held while they run: a callback may end any timer or start another.
  std::vector<std::shared_ptr<EventSource>> due;
  for (const auto& weak : coarseTimers_) {
    if (auto timer = weak.lock(); timer && timer->dueUs <= now) due.push_back(std::move(timer));
  }
  for (const auto& timer : due) {
    // One that an earlier callback ended is not fired.
    if (timer.use_count() > 1) FireCoarse(*timer, now);
  }
}

base::Subscription SdEventLoop::WatchSignal(int signal, std::function<void()> onSignal) {
  // sd-event reads signals from a signalfd, which sees only blocked signals.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, signal);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  auto source = std::make_shared<EventSource>();
  source->onFire = std::move(onSignal);
  if (const int error = sd_event_add_signal(event_, &source->source, signal, OnSignal, source.get()); error < 0) {
    LogRefused(("watch signal " + std::to_string(signal)).c_str(), error);
    return {};
  }
  return Held(std::move(source));
}

void SdEventLoop::Post(std::function<void()> task) {
  {
    const std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.push_back(std::move(task));
  }
  Wake();
}

void SdEventLoop::Wake() {
  const std::uint64_t one = 1;
  // Fails only when the counter is full, and then the loop is awake anyway.
  [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

void SdEventLoop::RunPosted() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t drained = read(wakeFd_, &count, sizeof count);
  // What the tasks post now runs on the next turn, after the timers due meanwhile.
  std::deque<std::function<void()>> tasks;
  {
    const std::lock_guard<std::mutex> lock(postedMutex_);
    tasks.swap(posted_);
  }
  for (const auto& task : tasks) base::Dispatch(task);
}

// Woken as well: called from outside the loop's callbacks (a pump's other loop), the
// request would otherwise wait for the next thing that happens to be due.
void SdEventLoop::Terminate(int exitCode) {
  sd_event_exit(event_, exitCode);
  Wake();
}

int SdEventLoop::Run() {
  const int result = sd_event_loop(event_);
  if (result < 0) {
    LogRefused("run", result);
    return 1;
  }
  return result;
}

int SdEventLoop::Descriptor() const { return sd_event_get_fd(event_); }

void SdEventLoop::RunPending() {
  // sd-event arms its timers only while it runs, so it runs until nothing is due; at
  // most so many sources a turn, so that a flooding device cannot starve the other
  // loop (its descriptor stays readable, and the pump comes back).
  for (int dispatched = 0; dispatched < kMaxDispatchesPerPump && !Finished(); ++dispatched) {
    const int result = sd_event_run(event_, 0);
    if (result <= 0) return;  // nothing due, or called from within a callback (-EBUSY)
  }
}

bool SdEventLoop::Finished() const { return sd_event_get_state(event_) == SD_EVENT_FINISHED; }

int SdEventLoop::ExitCode() const {
  int code = 0;
  sd_event_get_exit_code(event_, &code);
  return code;
}

}  // namespace platform::linux_backend
