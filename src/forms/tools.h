#pragma once

// The reboot countdown window, and the reboot it may end with.

#include <cstdint>

#include "forms/Forms.h"
#include "forms/ProgramState.h"
#include "forms/RebootGuard.h"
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

  // Whether the countdown may still reboot; its options are read at the window's
  // creation, after the main window's.
  RebootGuard Guard;

  void FormShow();
  // A device notice, once the window has been shown: the countdown starts over with
  // the length chosen now.
  void WMDeviceChange(unsigned wParam);
  void Timer1Timer();
  void BitBtn1Click();

  // The reboot routine: asks the operating system to restart the PC when the flags ask
  // for a reboot (the only exit there is here); true when the system accepted.
  bool ShutdownWindows(std::uint32_t flags);

  // Where a countdown stands, for whoever cannot see the window (the commands).
  enum class CountdownState {
    None,      // no window shown and none due
    Due,       // raised while the adapter watch is off: opens when it is on again
    Idle,      // shown but not counting: neither action chosen, or no length
    Counting,  // shown and counting towards its end
  };
  enum class HoldStep {
    NotChosen,  // the watchdog takes no part (JvXPCheckbox3 unchecked)
    Ahead,      // still to come
    Holding,    // passed: the heartbeats carry the hold marker
    Missed,     // passed while no watchdog was present
  };
  struct Progress {
    CountdownState state = CountdownState::None;
    int secondsLeft = 0;      // to the end, while counting
    bool reboot = false;        // the end asks for a reboot (JvXPCheckbox2)
    bool watchdogPart = false;  // the watchdog is told to hold the PC on (JvXPCheckbox3)
    HoldStep hold = HoldStep::NotChosen;  // while counting
    int holdSecondsLeft = 0;  // to the hold step, while it is ahead
  };
  Progress CountdownProgress() const;

  // How long a countdown runs from its start to its end: the length ComboBox3's item
  // gives, whatever its text says, once a device notice has set it; and the length of
  // one opened at start-up, before any notice has reached the window.
  static int LengthSeconds(int itemIndex);
  static int LengthBeforeAnyNoticeSeconds();

 private:
  // The steps of a countdown, counted in ticks of Timer1.
  static constexpr int kTicksPerLengthStep = 60;
  static constexpr int kHoldTicksBeforeMax = 20;
  static constexpr int kEndTicksBeforeMax = 2;
  static constexpr int kTicksPerMinute = 120;
  static constexpr int kTicksPerSecond = 2;
  // The bar's range from the window's creation until the first notice.
  static constexpr int kRangeBeforeAnyNotice = 100;

  // Whole seconds for a number of ticks still to come, rounded up.
  static int SecondsOf(int ticks) { return (ticks + kTicksPerSecond - 1) / kTicksPerSecond; }

  void LogStartSoon();
  void LogStart() const;
  void LogTicksLeft() const;
  void End();
  // The guard holds the reboot back: the window closes, and the program goes on.
  void HoldRebootBack();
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
