#include "forms/DevReader.h"

#include "base/Log.h"
#include "forms/tools.h"

// A countdown raised while the watch is off waits for it to come on again.
void TMainForm::CountdownStartCheck() {
  if (Flags.CountdownPending != 1 || Flags.AdapterWatchEnabled == 0) return;
  forms_.Tool->Tool.Show();
  Flags.CountdownPending = 0;
}

// The adapter watch acts in the instance that feeds the watchdog: a countdown this one
// raised or opened while it had none is left to that one.
void TMainForm::LeaveCountdownToFeeder() {
  Flags.CountdownPending = 0;
  if (!forms_.Tool->Tool.Visible()) return;
  base::LogInfo("reboot countdown: closed, left to the instance that feeds the watchdog");
  forms_.Tool->Tool.Close();
}

// The window is not shown here: it does not exist yet. The scheduler's first tick
// shows it.
void TMainForm::StartupCountdownDecision() {
  Flags.CountdownPending = 0;
  if (JvXPCheckbox1.Checked() && Flags.AdapterWatchEnabled == 1 && SavedAdapterCount > 0 &&
      ComboBox3.ItemIndex() >= 0 && AdapterCount < SavedAdapterCount) {
    base::LogWarning("display adapters at start fewer than stored: " + std::to_string(AdapterCount) + " of " +
                     std::to_string(SavedAdapterCount) + "; the reboot countdown opens");
    Flags.CountdownPending = 1;
  }
}

void TMainForm::JvXPCheckbox2Click() {
  StoreOption(kRebootByProgramSection, JvXPCheckbox2.Checked());
  ComboBox3.SetEnabled(JvXPCheckbox2.Checked());
}

void TMainForm::JvXPCheckbox3Click() { StoreOption(kWatchdogInRebootSection, JvXPCheckbox3.Checked()); }

void TMainForm::ComboBox3Change() {
  Flags.AdapterWatchEnabled = CheckBox5.Checked() ? 1 : 0;
  StoreOption(kCountdownLengthSection, ComboBox3.ItemIndex());
}
