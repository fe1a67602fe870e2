#pragma once

// The reboot countdown window.

#include <cstdint>

#include "Forms.h"
#include "ProgramState.h"
#include "Services.h"
#include "controls/Controls.h"

// ExitWindowsEx's flags, as the countdown passes them.
inline constexpr std::uint32_t EWX_REBOOT = 0x02;
inline constexpr std::uint32_t EWX_FORCE = 0x04;

class TTool : public controls::Form {
 public:
  TTool(Forms& forms, Services& services, ProgramState& state);

  controls::Window Tool{this, "Tool", "Замечено  отключение видеоадаптеров"};
  controls::StaticText StaticText2{this, "StaticText2", "Задействован KS в процесс перезагрузки ПК"};
  controls::StaticText StaticText1{this, "StaticText1"};
  controls::ProgressBar ProgressBar1{this, "ProgressBar1"};
  controls::Button BitBtn1{this, "BitBtn1", "Cancel"};
  // Runs from the window's creation on, also while the window is hidden.
  controls::Timer Timer1{this, "Timer1", 500};
  controls::TreeView DeviceTreeView{this, "DeviceTreeView"};

  void BitBtn1Click();

  // The reboot routine: asks the operating system to restart the PC when the flags ask
  // for a reboot (the only exit there is here); true when the system accepted.
  bool ShutdownWindows(std::uint32_t flags);

 private:
  Services& services_;
  base::Subscription timer1Drive_;
};
