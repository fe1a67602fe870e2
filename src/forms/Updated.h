#pragma once

// The device chooser: the list of watchdogs found, and the one commands go to.

#include <memory>

#include "forms/Forms.h"
#include "forms/ProgramState.h"
#include "platform/Services.h"
#include "controls/Controls.h"
#include "platform/HidDevice.h"

class THID : public controls::Form {
 public:
  THID(Forms& forms, Services& services, ProgramState& state);

  controls::Window HID{this, "HID", "HID"};
  controls::StaticText StaticText1{this, "StaticText1", "Обнаружено больше одного прибора на компьютере"};
  // Each item holds the device it was checked out for, until the next device change.
  controls::ListBoxOf<std::shared_ptr<platform::HidDevice>> DevListBox{this, "DevListBox"};
  controls::Button Button1{this, "Button1", "OK"};

  void DevListBoxClick();
  void Button1Click();

 private:
  ProgramState& state_;
};
