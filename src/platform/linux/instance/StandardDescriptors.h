#pragma once

namespace platform::linux_backend {

// Opens /dev/null on each of standard input, output and error that the process was
// started without (`2>&-`, some service managers). Otherwise the next descriptor made
// (a device, the lock, a socket) takes the free number, and every log line is written
// into it. Call it first thing in main, before anything opens a descriptor.
void OpenClosedStandardDescriptors();

}  // namespace platform::linux_backend
