#pragma once

// The three windows over test doubles of every platform service, created in the
// program's order. Tests turn the event loop and fire timers by hand.

#include "forms/DevReader.h"
#include "FakeClock.h"
#include "FakeDeviceClasses.h"
#include "FakeDesktop.h"
#include "FakeEventLoop.h"
#include "FakeHid.h"
#include "FakeIcmpEcho.h"
#include "FakeReboot.h"
#include "FakeRebootRecords.h"
#include "FakeSettings.h"
#include "FakeTextFiles.h"
#include "forms/Forms.h"
#include "ManualNotices.h"
#include "forms/ProgramState.h"
#include "platform/Services.h"
#include "forms/Updated.h"
#include "forms/tools.h"

namespace fakes {

struct FakeServices {
  FakeEventLoop loop;
  FakeHidController hid{loop};
  ManualNotices deviceNotices;
  FakeDeviceClasses deviceClasses;
  FakeAdapterPresenceWatch adapterPresence;
  FakeClock clock;
  FakeMessages messages;
  FakeDesktop desktop;
  FakeSettingsFiles settings;
  FakeAutostart autostart;
  FakeExecutablePath executable;
  FakeTextFiles textFiles;
  FakeIcmpEcho icmp;
  FakeReboot reboot;
  platform::SourceLanguage language;
  FakeRebootRecords rebootRecords;
  // The doubles as services, each replaced where the test gives a real one instead.
  struct Replacements {
    platform::EventLoop* loop = nullptr;
    platform::UserMessages* messages = nullptr;
    platform::SettingsFiles* settings = nullptr;
    platform::Autostart* autostart = nullptr;
    platform::TextFiles* textFiles = nullptr;
    platform::IcmpEcho* icmp = nullptr;
    const platform::WindowLanguage* language = nullptr;
  };
  Services With(const Replacements& real) {
    return Services{.loop = real.loop ? *real.loop : loop,
                    .hid = hid,
                    .deviceNotices = deviceNotices,
                    .deviceClasses = deviceClasses,
                    .adapterPresence = adapterPresence,
                    .clock = clock,
                    .messages = real.messages ? *real.messages : messages,
                    .desktop = desktop,
                    .settings = real.settings ? *real.settings : settings,
                    .autostart = real.autostart ? *real.autostart : autostart,
                    .executable = executable,
                    .textFiles = real.textFiles ? *real.textFiles : textFiles,
                    .icmp = real.icmp ? *real.icmp : icmp,
                    .reboot = reboot,
                    .language = real.language ? *real.language : language,
                    .rebootRecords = rebootRecords};
  }
  Services services = With({});
};

// The three windows over the given services, with a program-wide state of their own.
struct FakeWindows {
  explicit FakeWindows(Services& services)
      : main(forms, services, state), chooser(forms, services, state), tool(forms, services, state) {}
  ProgramState state;
  Forms forms;
  TMainForm main;
  THID chooser;
  TTool tool;
};

struct FakeProgram : FakeServices, FakeWindows {
  FakeProgram() : FakeWindows(services) {}
};

}  // namespace fakes
