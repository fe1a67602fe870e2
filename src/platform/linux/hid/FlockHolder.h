#pragma once

// Who holds the exclusive flock of a file, as /proc/locks and /proc/PID/status tell it:
// the instance that feeds a watchdog holds one on its descriptor of the node, and the
// others say whom they stand by for. Plain C++ over the text, with one reader of the
// system's files.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_backend {

// The PID of the holder of a whole-file flock (an exclusive one, not one waiting) on the
// file of that device and inode, in the text of /proc/locks; none when no line names one
// with a PID that this process can see.
std::optional<pid_t> FlockHolderIn(std::string_view procLocks, dev_t device, ino_t inode);

// The effective user ID in the text of /proc/PID/status.
std::optional<uid_t> EffectiveUidIn(std::string_view procStatus);

// The name of the user ID in the text of /etc/passwd; empty when no line has it.
std::string UserNameIn(std::string_view passwd, uid_t uid);

// "PID 1234, user kestrune" for the holder of the flock on the file open as fd; "PID
// 1234, uid 998" for a user /etc/passwd does not name (the program asks no name service:
// it may take seconds to answer); "PID 1234" when the process cannot be looked at; empty
// when no holder is known.
std::string DescribeFlockHolder(int fd);

}  // namespace platform::linux_backend
