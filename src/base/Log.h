#pragma once

#include <chrono>
#include <string_view>

namespace base {

// The program's log: one short line per event on standard error. When standard error
// is the journal, each line starts with the priority prefix journald reads. The levels
// mean what they mean to a sysadmin: an error needs action (a watchdog that stops taking
// writes), a warning may (something refused or lost), a notice is normal but worth
// seeing (no watchdog yet), info is the ordinary course (a watchdog found).
//
// A line is never written by the thread that logs it: it is queued, and a thread of the
// log's own writes the queue out in order. Standard error may be a pipe nobody reads
// (a stuck journal stream), and the loop's thread must never wait on it. When the queue
// is full, lines are dropped and counted; the count is logged in their place once
// standard error takes lines again.
enum class LogPriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

void Log(LogPriority priority, std::string_view line);
inline void LogError(std::string_view line) { Log(LogPriority::Error, line); }
inline void LogWarning(std::string_view line) { Log(LogPriority::Warning, line); }
inline void LogNotice(std::string_view line) { Log(LogPriority::Notice, line); }
inline void LogInfo(std::string_view line) { Log(LogPriority::Info, line); }

// Waits until what is queued has been written, for at most the bound: before the
// process is replaced (exec) or ends without running its exit handlers (_exit). A
// normal exit flushes by itself, with the same bound.
inline constexpr std::chrono::milliseconds kLogFlushBound{500};
void FlushLog(std::chrono::milliseconds bound = kLogFlushBound);

// While one lives, what the thread that made it logs is dropped: for the making of
// objects whose start runs code that tells of work they will never do (copies of the
// windows, whose core runs elsewhere). Other threads log as ever.
class ThreadLogSilenced {
 public:
  ThreadLogSilenced();
  ~ThreadLogSilenced();
  ThreadLogSilenced(const ThreadLogSilenced&) = delete;
  ThreadLogSilenced& operator=(const ThreadLogSilenced&) = delete;
};

}  // namespace base
