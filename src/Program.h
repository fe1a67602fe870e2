#pragma once

// The composition root: the services of the operating system and the program's three
// windows, built once for either front. A front brings its own way of showing messages
// (message boxes, or the log) and, with the GUI, its views over the windows and the
// language they are read in.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "forms/Forms.h"
#include "platform/Desktop.h"
#include "platform/UserMessages.h"
#include "platform/WindowLanguage.h"
#include "platform/linux/loop/SdEventLoop.h"

class Program {
 public:
  // Makes the loop and the services, then the three windows in the program's order.
  // The language is the one the front shows the windows in.
  Program(platform::UserMessages& messages, platform::Desktop& desktop, const platform::WindowLanguage& language);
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
// device. A command that is none is named in one line after the executable's name,
// with where to read more, and exit code 2.
int RunInstanceCommand(std::string_view executable, std::vector<std::string> words);

// The user's locale from the environment, as the GUI's toolkit takes it, so that the
// texts formatted by locale (the stored adapter date, the ping average) read the same on
// both fronts. The headless front's first step once it runs, before the program's
// threads exist (the C library's locale is the whole process's); a command or --help
// needs none.
void TakeTheUsersLocale();

// The whole headless front: no display, messages to the log. Gives the exit code.
int RunHeadless();

// Set by kestrune for the kestruned it becomes, which then logs no second "front:"
// line; kestruned takes it out of its environment before anything else.
inline constexpr char kFrontLoggedVariable[] = "KESTRUNE_FRONT_LOGGED";
