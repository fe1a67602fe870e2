#pragma once

// The composition root: the services of the operating system and the program's three
// windows, built once for either front. A front brings its own way of showing messages
// (message boxes, or the log) and, with the GUI, its views over the windows.

#include <memory>
#include <string>
#include <vector>

#include "forms/Forms.h"
#include "platform/Desktop.h"
#include "platform/UserMessages.h"
#include "platform/linux/loop/SdEventLoop.h"

// What the command line asks of a running program, the same for both fronts.
struct ProgramOptions {
  // Where to keep the metrics file; none when empty.
  std::string metricsFile;
};

class Program {
 public:
  // Makes the loop and the services, then the three windows in the program's order.
  Program(platform::UserMessages& messages, platform::Desktop& desktop, const ProgramOptions& options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  platform::linux_backend::SdEventLoop& Loop();
  Forms& Windows();

  // The end of the user's session, however it was told (a signal, logind, the session
  // manager, the display gone): handled once, then logind's shutdown delay is released
  // and the program ends with exit code 0.
  void EndSession();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// What both fronts do first: true when another instance runs in this session, after
// saying so as the first start's messages do.
bool AnotherInstanceRuns(platform::UserMessages& messages);

// What each front does first, before anything makes a thread: holds the signals that
// end the session (SIGTERM, SIGINT, SIGHUP) for the program's loop, blocked in this
// thread and every thread made from now on (else a toolkit's thread takes one and the
// process dies of it); and ignores the signals whose default action would end it with
// the watchdog unfed: SIGPIPE, so that a write to a closed pipe (standard error after
// journald restarted) fails with EPIPE, and SIGUSR1 and SIGUSR2, which mean nothing here.
void PrepareSignals();

// A command to the running instance: sends it, prints the reply (standard output) or
// the error (standard error), and gives the exit code. Starts nothing and opens no
// device.
int RunInstanceCommand(std::vector<std::string> words);

// The whole headless front: no display, messages to the log. Gives the exit code.
int RunHeadless(const ProgramOptions& options);
