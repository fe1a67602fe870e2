#pragma once

#include "platform/SSetupAPI.h"
#include "platform/AdapterPresenceWatch.h"
#include "platform/Autostart.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/DeviceNotices.h"
#include "platform/EventLoop.h"
#include "platform/ExecutablePath.h"
#include "platform/HidController.h"
#include "platform/IcmpEcho.h"
#include "platform/Reboot.h"
#include "platform/RebootRecords.h"
#include "platform/SettingsFile.h"
#include "platform/TextFiles.h"
#include "platform/UserMessages.h"
#include "platform/WindowLanguage.h"

// The operating system as the windows see it: one object per facility, owned by the
// program entry (or by a test), living longer than the windows.
struct Services {
  platform::EventLoop& loop;
  platform::HidController& hid;
  platform::DeviceNotices& deviceNotices;
  platform::DeviceClasses& deviceClasses;
  platform::AdapterPresenceWatch& adapterPresence;
  platform::Clock& clock;
  platform::UserMessages& messages;
  platform::Desktop& desktop;
  platform::SettingsFiles& settings;
  platform::Autostart& autostart;
  platform::ExecutablePath& executable;
  platform::TextFiles& textFiles;
  platform::IcmpEcho& icmp;
  platform::Reboot& reboot;
  const platform::WindowLanguage& language;
  platform::RebootRecords& rebootRecords;
};
