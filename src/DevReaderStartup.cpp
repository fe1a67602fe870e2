#include "DevReader.h"

namespace {

constexpr int kFirstCountdownLength = 0;
constexpr std::size_t kAutostartNameMaxLength = 255;

}  // namespace

TMainForm::StoredOptions TMainForm::ReadStoredOptions() {
  IniPath = services_.settings.IniPath();
  StoredOptions stored;
  // The reads keep this order: the first adapter census comes after the seventh, and
  // the texts of the stored count after the tenth.
  const auto ini = services_.settings.Open(IniPath);
  stored.hide = ini->ReadBool(kHideSection, kOptionKey, false);
  stored.startWithSession = ini->ReadBool(kStartWithSessionSection, kOptionKey, false);
  stored.holdUntilSynchronised = ini->ReadBool(kHoldSection, kOptionKey, false);
  stored.adapterWatch = ini->ReadBool(kAdapterWatchSection, kOptionKey, false);
  stored.correctShutdownNotice = ini->ReadBool(kCorrectShutdownSection, kOptionKey, false);
  stored.rebootByProgram = ini->ReadBool(kRebootByProgramSection, kOptionKey, false);
  stored.watchdogInReboot = ini->ReadBool(kWatchdogInRebootSection, kOptionKey, false);
  CountVideoAdapters();
  StaticText1.SetCaption(AdapterCountText());
  ComboBox3.SetItemIndex(ini->ReadInteger(kCountdownLengthSection, kOptionKey, kFirstCountdownLength));
  SavedAdapterCount = ini->ReadInteger(kAdapterCountSection, kOptionKey, 0);
  SavedAdapterDate = ini->ReadString(kAdapterDateSection, kOptionKey, kNoAdapterRecord);
  StaticText3.SetCaption(LastRecordText());
  stored.adapterCheckAtStart = ini->ReadBool(kAdapterCheckAtStartSection, kOptionKey, false);
  return stored;
}

// Setting the controls from code runs none of their writers: nothing goes back to the
// file, and autostart is neither looked at nor changed.
void TMainForm::ApplyStoredOptions(const StoredOptions& stored) {
  CheckBox1.SetChecked(stored.hide);
  CheckBox2.SetChecked(stored.startWithSession);
  CheckBox44.SetChecked(stored.holdUntilSynchronised);
  Flags.HoldFlag = stored.holdUntilSynchronised ? 1 : 0;
  CheckBox5.SetChecked(stored.adapterWatch);
  JvXPCheckbox2.SetEnabled(stored.adapterWatch);
  Flags.AdapterWatchEnabled = stored.adapterWatch ? 1 : 0;
  services_.adapterPresence.SetEnabled(stored.adapterWatch);
  CheckBox7.SetChecked(stored.correctShutdownNotice);
  JvXPCheckbox1.SetChecked(stored.adapterCheckAtStart);
  JvXPCheckbox2.SetChecked(stored.rebootByProgram);
  ComboBox3.SetEnabled(stored.rebootByProgram);
  JvXPCheckbox3.SetChecked(stored.watchdogInReboot);
  JvXPCheckbox1.SetEnabled(CheckBox5.Checked());
}

// Each write finds the file's place afresh and holds the file only for that write; a
// refused write throws past the steps that follow it, up to the error display.
void TMainForm::StoreOption(const char* section, bool value) {
  IniPath = services_.settings.IniPath();
  services_.settings.Open(IniPath)->WriteBool(section, kOptionKey, value);
}

void TMainForm::StoreOption(const char* section, int value) {
  IniPath = services_.settings.IniPath();
  services_.settings.Open(IniPath)->WriteInteger(section, kOptionKey, value);
}

void TMainForm::CheckBox1Click() { StoreOption(kHideSection, CheckBox1.Checked()); }

void TMainForm::CheckBox2Click() {
  // Autostart is keyed by the executable's path, cut as a registry value name would be.
  const std::string name = services_.executable.Path().substr(0, kAutostartNameMaxLength);
  services_.autostart.SetAutostart(name, CheckBox2.Checked());
  StoreOption(kStartWithSessionSection, CheckBox2.Checked());
}

void TMainForm::CheckBox4Click() {
  Flags.HoldFlag = CheckBox44.Checked() ? 1 : 0;
  StoreOption(kHoldSection, CheckBox44.Checked());
}

void TMainForm::CheckBox7Click() {
  Flags.AdapterWatchEnabled = CheckBox5.Checked() ? 1 : 0;
  StoreOption(kCorrectShutdownSection, CheckBox7.Checked());
}
