#include "forms/tools.h"

#include <algorithm>
#include <string>
#include <vector>

#include "forms/DevReader.h"
#include "base/Log.h"
#include "controls/TimerDriver.h"

TTool::TTool(Forms& forms, Services& services, ProgramState& state)
    : Guard(services, state), forms_(forms), services_(services), state_(state) {
  forms.Tool = this;
  Guard.Load();
  ProgressBar1.SetRange(0, kRangeBeforeAnyNotice);
  StaticText2.SetVisible(false);
  DeviceTreeView.SetVisible(false);
  Tool.OnShow = [this] { FormShow(); };
  BitBtn1.OnClick = [this] { BitBtn1Click(); };
  Timer1.OnTimer = [this] { Timer1Timer(); };
  // While the window is hidden no countdown is timed by it, so its moment does not
  // matter and it rides on the heartbeat's wake-up; shown, it counts on time.
  Timer1.SetCoarse(true);
  timer1Drive_ = controls::DriveTimer(services.loop, Timer1);
  // Listening from the start, but heard only from the first showing on. One notice here
  // stands for the whole burst that a device's removal brings, so the notice whose drop
  // opens the window reaches it too, and the countdown has the chosen length from its
  // first tick.
  deviceNotices_ = services.deviceNotices.Subscribe([this] {
    if (shownOnce_) WMDeviceChange(platform::kDevNodesChanged);
  });
}

void TTool::FormShow() {
  shownOnce_ = true;
  const TMainForm& main = *forms_.MainForm;
  const int length = main.ComboBox3.ItemIndex();
  if (main.JvXPCheckbox2.Checked()) {
    // Both starters show the window only while a length is chosen.
    const std::string lengthText = length >= 0 ? main.ComboBox3.Items()[static_cast<std::size_t>(length)] : "";
    StaticText1.SetCaption("Программная перезагрузка через " + lengthText);
  }
  if (state_.Flags.DevicePresent) StaticText2.SetVisible(main.JvXPCheckbox2.Checked() || main.JvXPCheckbox3.Checked());
  LogStartSoon();
}

void TTool::WMDeviceChange(unsigned wParam) {
  if (wParam != platform::kDevNodesChanged) return;
  ProgressBar1.SetRange(0, kTicksPerLengthStep * (forms_.MainForm->ComboBox3.ItemIndex() + 1));
  ProgressBar1.SetPosition(0);
  if (Tool.Visible()) LogStartSoon();
}

void TTool::Timer1Timer() {
  if (ended_) return;
  Timer1.SetCoarse(!Tool.Visible());
  const TMainForm& main = *forms_.MainForm;
  if (!main.JvXPCheckbox2.Checked()) StaticText1.SetCaption("");
  if (!Tool.Visible()) return;
  if (!main.JvXPCheckbox2.Checked() && !main.JvXPCheckbox3.Checked()) return;
  if (main.ComboBox3.ItemIndex() < 0) return;
  if (ProgressBar1.Position() >= ProgressBar1.Max()) return;
  ProgressBar1.SetPosition(ProgressBar1.Position() + 1);
  const int position = ProgressBar1.Position();
  if (position == ProgressBar1.Max() - kHoldTicksBeforeMax) {
    if (main.JvXPCheckbox3.Checked() && state_.Flags.DevicePresent) {
      state_.Flags.HoldFlag = 1;
      base::LogInfo("reboot countdown: the watchdog is told to hold the PC on");
    }
  }
  if (position == ProgressBar1.Max() - kEndTicksBeforeMax) {
    End();
    return;
  }
  LogTicksLeft();
}

// The count stays where it is, for a later showing.
void TTool::BitBtn1Click() {
  if (Tool.Visible()) base::LogInfo("reboot countdown: cancelled");
  Tool.Close();
}

TTool::Progress TTool::CountdownProgress() const {
  const TMainForm& main = *forms_.MainForm;
  Progress progress;
  progress.reboot = main.JvXPCheckbox2.Checked();
  progress.watchdogPart = main.JvXPCheckbox3.Checked();
  if (!Tool.Visible() || ended_) {
    progress.state = state_.Flags.CountdownPending == 1 ? CountdownState::Due : CountdownState::None;
    return progress;
  }
  const int position = ProgressBar1.Position();
  const int endTicks = TicksLeft();
  const bool counting = (main.JvXPCheckbox2.Checked() || main.JvXPCheckbox3.Checked()) &&
                        main.ComboBox3.ItemIndex() >= 0 && position < ProgressBar1.Max() && endTicks > 0;
  if (!counting) {
    progress.state = CountdownState::Idle;
    return progress;
  }
  progress.state = CountdownState::Counting;
  progress.secondsLeft = SecondsOf(endTicks);
  if (main.JvXPCheckbox3.Checked()) {
    const int holdTicks = ProgressBar1.Max() - kHoldTicksBeforeMax - position;
    if (holdTicks > 0) {
      progress.hold = HoldStep::Ahead;
      progress.holdSecondsLeft = SecondsOf(holdTicks);
    } else {
      progress.hold = state_.Flags.HoldFlag == 1 ? HoldStep::Holding : HoldStep::Missed;
    }
  }
  return progress;
}

int TTool::LengthSeconds(int itemIndex) {
  return (kTicksPerLengthStep * (itemIndex + 1) - kEndTicksBeforeMax) / kTicksPerSecond;
}

int TTool::LengthBeforeAnyNoticeSeconds() { return (kRangeBeforeAnyNotice - kEndTicksBeforeMax) / kTicksPerSecond; }

bool TTool::ShutdownWindows(std::uint32_t flags) {
  if ((flags & EWX_REBOOT) == 0) return false;
  return services_.reboot.Request();
}

// The program ends here without the main window's close handling: no close notice goes
// to the watchdog, which may be holding the PC on for the reboot.
void TTool::End() {
  if (forms_.MainForm->JvXPCheckbox2.Checked() && Guard.Tripped()) {
    HoldRebootBack();
    return;
  }
  ended_ = true;
  if (forms_.MainForm->JvXPCheckbox2.Checked()) {
    LogRebootReason();
    // Counted before it is asked for: a reboot that comes at once is counted too.
    Guard.CountReboot();
    const bool accepted = ShutdownWindows(EWX_REBOOT | EWX_FORCE);
    if (!accepted) base::LogWarning("reboot countdown: the reboot was refused; the program ends all the same");
  }
  base::LogInfo("reboot countdown: ended, the program ends");
  services_.loop.Terminate();
}

// Ending here would stop the heartbeat, and the watchdog would restart the machine all
// the same: the program goes on feeding it, and a countdown comes again only with the
// next device notice that opens it.
void TTool::HoldRebootBack() {
  LogRebootReason();
  base::LogWarning("reboot countdown: no reboot asked for: " + Guard.TrippedText() +
                   " (reboot guard); the program goes on, and the watchdog stays fed");
  Tool.Close();
}

// The notice that opens the window reaches it just after, and sets the length: the
// start is logged once both are done, with the length the countdown really has.
void TTool::LogStartSoon() {
  if (startLog_) return;
  startLog_ = services_.loop.StartTimer(platform::EventLoop::Milliseconds(0), [this] {
    startLog_.Reset();
    LogStart();
  });
}

int TTool::TicksLeft() const { return ProgressBar1.Max() - kEndTicksBeforeMax - ProgressBar1.Position(); }

// As Timer1Timer counts: only while the window is shown and a way to end is chosen.
void TTool::LogStart() const {
  const int ticks = TicksLeft();
  if (ticks <= 0) return;
  base::LogInfo("reboot countdown: started, ends in " + std::to_string(ticks / kTicksPerSecond) + " s");
}

void TTool::LogTicksLeft() const {
  const int ticks = TicksLeft();
  if (ticks % kTicksPerMinute != 0) return;
  const int minutes = ticks / kTicksPerMinute;
  base::LogInfo("reboot countdown: " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") + " left");
}

void TTool::LogRebootReason() const {
  std::vector<DisplayAdapter> missing;
  for (const DisplayAdapter& adapter : state_.ReferenceAdapters) {
    const auto& present = state_.CensusAdapters;
    if (std::find(present.begin(), present.end(), adapter) == present.end()) missing.push_back(adapter);
  }
  base::LogWarning("reboot requested: " + std::to_string(state_.AdapterCount) + " display adapters present, " +
                   std::to_string(state_.SavedAdapterCount) + " stored; missing: " +
                   (missing.empty() ? std::string("none known") : AdapterListText(missing)));
}
