#pragma once

// The reboot countdown window, and the reboot it may end with.

#include <cstdint>

#include "forms/Forms.h"
#include "forms/ProgramState.h"
#include "platform/Services.h"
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

  void FormShow();
  // A device notice, once the window has been shown: the countdown starts over with
  // the length chosen now.
  void WMDeviceChange(unsigned wParam);
  void Timer1Timer();
  void BitBtn1Click();

  // The reboot routine: asks the operating system to restart the PC when the flags ask
  // for a reboot (the only exit there is here); true when the system accepted.
  bool ShutdownWindows(std::uint32_t flags);

  // The seconds until the countdown ends; 0 while none runs.
  int CountdownSecondsLeft() const;

 private:
  // The steps of a countdown, counted in ticks of Timer1.
  static constexpr int kTicksPerLengthStep = 60;
  static constexpr int kHoldTicksBeforeMax = 20;
  static constexpr int kEndTicksBeforeMax = 2;
  static constexpr int kTicksPerMinute = 120;

  // The ticks until the countdown's end, from where the bar stands.
  int TicksLeft() const;
  void LogStartSoon();
  void LogStart() const;
  void LogTicksLeft() const;
  void End();
  void LogRebootReason() const;

  Forms& forms_;
  Services& services_;
  ProgramState& state_;
  base::Subscription timer1Drive_;
  base::Subscription deviceNotices_;
  base::Subscription startLog_;
  // Set at the first showing: notices reach the window from then on.
  bool shownOnce_ = false;
  // Set at the end: the program is going, and nothing counts any more.
  bool ended_ = false;
};
