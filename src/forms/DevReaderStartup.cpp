#include "forms/DevReader.h"

#include "Contacts.h"
#include "forms/Updated.h"
#include "base/Log.h"

namespace {

constexpr int kFirstCountdownLength = 0;
constexpr std::size_t kAutostartNameMaxLength = 255;

}  // namespace

void TMainForm::FormCreate() {
  JvXPBar2.SetCaption(kVersionHeader);
  Flags.StatisticsRequestPending = 1;
  // The program ends through the tray's menu; a close that comes from outside all the
  // same runs FormClose and ends the program.
  MainForm.RemoveCloseCommand();
  const StoredOptions stored = ReadStoredOptions();
  ApplyStoredOptions(stored);
  if (stored.hide) {
    JvTrayIcon1.HideApplication();
    hiddenStartTrayWait_ = services_.loop.StartTimer(kTrayWaitAtHiddenStart, [this] { HiddenStartTrayWaitOver(); });
  } else {
    JvTrayIcon1.ShowApplication();
  }
  StartupCountdownDecision();
  StartupAdapterButtonRule();
}

void TMainForm::BindTrayAndLinks() {
  JvTrayIcon1.OnDblClick = [this] { JvTrayIcon1DblClick(); };
  JvTrayIcon1.OnHostChange = [this] { JvTrayIcon1HostChange(); };
  N5.OnClick = [this] { N5Click(); };
  Image3.OnDblClick = [this] { Image3DblClick(); };
  Image8.OnDblClick = [this] { Image8DblClick(); };
  Image2.OnDblClick = [this] { Image2DblClick(); };
  N1.OnClick = [this] { N1Click(); };
  N2.OnClick = [this] { N2Click(); };
  N3.OnClick = [this] { N3Click(); };
  N4.OnClick = [this] { N4Click(); };
}

void TMainForm::ToggleShownOrHidden() {
  if (MainForm.Visible()) {
    JvTrayIcon1.HideApplication();
  } else {
    JvTrayIcon1.ShowApplication();
  }
}

void TMainForm::JvTrayIcon1DblClick() { ToggleShownOrHidden(); }

void TMainForm::N5Click() {
  ToggleShownOrHidden();
  forms_.HID->DevListBoxClick();
}

// Without a tray nothing could bring a hidden window back: it stays shown (also when
// the options say to start hidden) until a tray appears, and from then on the tray
// hides it again. A hidden start gives the tray a while to come first.
void TMainForm::JvTrayIcon1HostChange() {
  if (JvTrayIcon1.HostAvailable()) {
    hiddenStartTrayWait_.Reset();
    base::LogInfo("tray: available, the window hides there from now on");
    return;
  }
  if (hiddenStartTrayWait_ && !MainForm.Visible()) {
    base::LogNotice("tray: none yet; the window stays hidden for up to " +
                    std::to_string(kTrayWaitAtHiddenStart.count() / 1000) + " s while one may come");
    return;
  }
  ShowWindowWithoutTray();
}

void TMainForm::HiddenStartTrayWaitOver() {
  hiddenStartTrayWait_.Reset();
  if (!JvTrayIcon1.HostAvailable()) ShowWindowWithoutTray();
}

void TMainForm::ShowWindowWithoutTray() {
  base::LogWarning("tray: none on this desktop, the window stays shown");
  if (!MainForm.Visible()) JvTrayIcon1.ShowApplication();
}

void TMainForm::Image3DblClick() { services_.desktop.OpenUrl(VendorSiteUrl); }
void TMainForm::Image8DblClick() { services_.desktop.OpenUrl(OfficeMapUrl); }
void TMainForm::Image2DblClick() { services_.desktop.OpenUrl(OfficeMapUrl); }

void TMainForm::N1Click() { services_.desktop.SetClipboardText(SupportEmailText); }
void TMainForm::N2Click() { services_.desktop.SetClipboardText(MessengerNumber1); }
void TMainForm::N3Click() { services_.desktop.SetClipboardText(MessengerNumber2); }
void TMainForm::N4Click() { services_.desktop.SetClipboardText(MessengerLogin); }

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
