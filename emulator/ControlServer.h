#pragma once

// The control channel: a Unix stream socket taking one request per line (format in
// ControlProtocol.h). Requests:
//
//   plug [product=..] [manufacturer=..] [name=..] [serial=..] [vid=hex] [pid=hex]
//        [in=N] [out=N] [ids=0|1] [bus=usb|uhid] [firmware=0|1] [descriptor=hex]
//                                                                 -> ok hidrawN <plug ns>
//   unplug hidrawN                                                -> ok
//   inject hidrawN <hex bytes as read() returns them>             -> ok
//   set hidrawN [sound=0|1] [countdown=N] [version=N] [mode=N] [records=y.m.d.h.m,...] -> ok
//   state hidrawN                                                 -> ok sound=.. countdown=.. ...
//   files [hidrawN]                                               -> ok open=N reads=N polls=N
//                                      (without a node: every open file, unplugged devices' too)
//   log [from=SEQ]                                                -> ok <count>, then one line per write
//   list                                                          -> ok <count>, then "hidrawN product"
//   gpu-add [vendor=hex] [device=hex] [class=hex]                 -> ok DDDD:BB:DD.F
//   gpu-remove DDDD:BB:DD.F                                       -> ok
//   gpu-drop DDDD:BB:DD.F     (falls off the bus: config all ones, no notice) -> ok

#include <string>
#include <vector>

#include "HidrawFilesystem.h"
#include "PciBus.h"

namespace emulator {

class ControlServer {
 public:
  ControlServer(HidrawFilesystem& filesystem, PciBus& pci, std::string socketPath);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Serves clients until a signal arrives on signalFd (a signalfd).
  void Run(int signalFd);

  // One request's answer lines, the first being "ok ..." or "error ...".
  std::vector<std::string> Handle(const std::vector<std::string>& words);

 private:
  HidrawFilesystem& filesystem_;
  PciBus& pci_;
  std::string socketPath_;
  int listenFd_ = -1;
};

}  // namespace emulator
