#pragma once

#include <string_view>

namespace base {

// The program's log: one short line per event on standard error. When standard error
// is the journal, each line starts with the priority prefix journald reads. The levels
// mean what they mean to a sysadmin: an error needs action (a watchdog that stops taking
// writes), a warning may (something refused or lost), a notice is normal but worth
// seeing (no watchdog yet), info is the ordinary course (a watchdog found).
enum class LogPriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

void Log(LogPriority priority, std::string_view line);
inline void LogError(std::string_view line) { Log(LogPriority::Error, line); }
inline void LogWarning(std::string_view line) { Log(LogPriority::Warning, line); }
inline void LogNotice(std::string_view line) { Log(LogPriority::Notice, line); }
inline void LogInfo(std::string_view line) { Log(LogPriority::Info, line); }

}  // namespace base
