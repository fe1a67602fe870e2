#pragma once

// The three windows over test doubles of every platform service, created in the
// program's order. Tests turn the event loop and fire timers by hand.

#include "DevReader.h"
#include "FakeClock.h"
#include "FakeEventLoop.h"
#include "FakeHid.h"
#include "FakeReboot.h"
#include "FakeSettings.h"
#include "FakeTextFiles.h"
#include "Forms.h"
#include "Services.h"
#include "Updated.h"
#include "tools.h"

namespace fakes {

struct FakeServices {
  FakeEventLoop loop;
  FakeHidController hid{loop};
  FakeClock clock;
  FakeMessages messages;
  FakeSettingsFiles settings;
  FakeAutostart autostart;
  FakeExecutablePath executable;
  FakeTextFiles textFiles;
  FakeReboot reboot;
  Services services{.loop = loop,
                    .hid = hid,
                    .clock = clock,
                    .messages = messages,
                    .settings = settings,
                    .autostart = autostart,
                    .executable = executable,
                    .textFiles = textFiles,
                    .reboot = reboot};
};

// The three windows over the given services.
struct FakeWindows {
  explicit FakeWindows(Services& services) : main(forms, services), chooser(forms, services), tool(forms, services) {}
  Forms forms;
  TMainForm main;
  THID chooser;
  TTool tool;
};

struct FakeProgram : FakeServices, FakeWindows {
  FakeProgram() : FakeWindows(services) {}
};

}  // namespace fakes
