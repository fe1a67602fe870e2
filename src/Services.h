#pragma once

#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/HidController.h"
#include "platform/UserMessages.h"

// The operating system as the windows see it: one object per facility, owned by the
// program entry (or by a test), living longer than the windows.
struct Services {
  platform::EventLoop& loop;
  platform::HidController& hid;
  platform::Clock& clock;
  platform::UserMessages& messages;
};
