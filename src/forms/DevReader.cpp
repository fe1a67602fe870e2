#include "forms/DevReader.h"

#include "controls/TimerDriver.h"

std::vector<std::string> TMainForm::CountdownMinuteItems() {
  std::vector<std::string> items;
  for (int minutes = 1; minutes <= 10; ++minutes) items.push_back(std::to_string(minutes) + " мин перед перезагрузкой");
  return items;
}

std::vector<std::string> TMainForm::PingHostItems() {
  return {"Выключен", "google.com", "ya.ru", "cloudflare.com", "wikipedia.org", "github.com", "debian.org"};
}

std::vector<std::string> TMainForm::RebootCountdownItems() {
  return {"2 минуты", "3минуты", "4 минуты", "5 минуты", "6 минуты", "7 минуты", "8 минуты", "9 минуты", "10 минуты"};
}

TMainForm::TMainForm(Forms& forms, Services& services, ProgramState& state)
    : HidCtl(services.hid),
      Flags(state.Flags),
      Reports(state.Reports),
      CurrentDevice(state.CurrentDevice),
      IniPath(state.IniPath),
      AdapterCount(state.AdapterCount),
      SavedAdapterCount(state.SavedAdapterCount),
      SavedAdapterDate(state.SavedAdapterDate),
      CensusAdapters(state.CensusAdapters),
      ReferenceAdapters(state.ReferenceAdapters),
      forms_(forms),
      services_(services) {
  forms_.MainForm = this;

  dxWinXPBar1.SetVisible(false);
  dxWinXPBar1.SetItemChecked(0, true);
  dxWinXPBar1.SetItemVisible(kDeviceListItem, false);
  dxWinXPBar4.SetVisible(false);
  tvSelfView.SetVisible(false);
  JvXPBar1.SetVisible(false);
  JvPageList1.SetVisible(false);
  ComboBox5.SetItemIndex(0);
  BitBtn5.SetEnabled(false);
  JvXPCheckbox3.SetEnabled(false);
  JvXPCheckbox2.SetEnabled(false);
  ComboBox3.SetEnabled(false);
  JvXPCheckbox1.SetEnabled(false);
  CheckBox44.SetEnabled(false);
  InfoBtn.SetVisible(false);
  HistoryListBox.SetVisible(false);
  WatchdogFeedingText.SetVisible(false);

  CheckBox1.OnClick = [this] { CheckBox1Click(); };
  CheckBox2.OnClick = [this] { CheckBox2Click(); };
  CheckBox44.OnClick = [this] { CheckBox4Click(); };
  CheckBox5.OnClick = [this] { CheckBox5Click(); };
  CheckBox7.OnClick = [this] { CheckBox7Click(); };
  JvXPCheckbox1.OnClick = [this] { JvXPCheckbox1Click(); };
  JvXPCheckbox2.OnClick = [this] { JvXPCheckbox2Click(); };
  JvXPCheckbox3.OnClick = [this] { JvXPCheckbox3Click(); };
  ComboBox3.OnChange = [this] { ComboBox3Change(); };
  BitBtn5.OnClick = [this] { BitBtn5Click(); };
  CheckBox3.OnClick = [this] { CheckBox33Click(); };
  ComboBox2.OnChange = [this] { ComboBox2Change(); };
  ComboBox5.OnChange = [this] { ComboBox5Change(); };
  BitBtn2.OnClick = [this] { BitBtn22Click(); };
  BitBtn3.OnClick = [this] { BitBtn33Click(); };
  N6.OnClick = [this] { N6Click(); };
  BitBtn1.OnClick = [this] { BitBtn11Click(); };
  BitBtn4.OnClick = [this] { BitBtn4Click(); };
  MainForm.OnClose = [this] { FormClose(); };
  // Closing the main window ends the program.
  MainForm.AfterClose = [this] { EndProgram(); };
  BindNavigation();
  BindTrayAndLinks();

  Timer1.OnTimer = [this] { Timer1Timer(); };
  timer1Drive_ = controls::DriveTimer(services_.loop, Timer1);
  TimerPing.OnTimer = [this] { TimerPingTimer(); };
  timerPingDrive_ = controls::DriveTimer(services_.loop, TimerPing);
  KeepPingTimerCoarseWhileOff();

  HidCtl.OnDeviceChange = [this] { HidCtlDeviceChange(); };
  HidCtl.OnEnumerate = [this](platform::HidDevice& device, int index) { return HidCtlEnumerate(device, index); };
  HidCtl.OnDeviceData = [this](platform::HidDevice& device, std::uint8_t reportId, const std::uint8_t* data,
                               std::size_t size) { ShowRead(device, reportId, data, size); };
  FormCreate();
  deviceNotices_ = services_.deviceNotices.Subscribe([this] { WMDeviceChange(platform::kDevNodesChanged); });
  // The controller posts its first device change now; it is handled once the loop
  // runs, after the chooser and countdown windows exist.
  HidCtl.Start();
}
