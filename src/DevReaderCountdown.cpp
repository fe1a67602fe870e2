#include "DevReader.h"

void TMainForm::CountdownStartCheck() {
  // The reboot countdown hooks in here, ahead of the link steps, once it exists.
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
