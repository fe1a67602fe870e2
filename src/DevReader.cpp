#include "DevReader.h"

#include "Updated.h"

namespace {

constexpr int kTrayIconAbsent = 0;
constexpr int kTrayIconPresent = 1;
constexpr std::size_t kDeviceListItem = 2;

}  // namespace

std::vector<std::string> TMainForm::CountdownMinuteItems() {
  std::vector<std::string> items;
  for (int minutes = 1; minutes <= 10; ++minutes) items.push_back(std::to_string(minutes) + " мин перед перезагрузкой");
  return items;
}

std::vector<std::string> TMainForm::PingHostItems() {
  return {"Выключен", "8.8.8.8", "1.1.1.1", "9.9.9.9", "google.com", "ya.ru", "cloudflare.com"};
}

std::vector<std::string> TMainForm::RebootCountdownItems() {
  return {"2 минуты", "3минуты", "4 минуты", "5 минуты", "6 минуты", "7 минуты", "8 минуты", "9 минуты", "10 минуты"};
}

TMainForm::TMainForm(Forms& forms, Services& services) : HidCtl(services.hid), forms_(forms), services_(services) {
  forms_.MainForm = this;

  MainForm.SetVisible(true);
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

  Timer1.OnTimer = [this] { Timer1Timer(); };
  services_.loop.Attach(Timer1);
  services_.loop.Attach(TimerPing);

  HidCtl.OnDeviceChange = [this] { HidCtlDeviceChange(); };
  HidCtl.OnEnumerate = [this](platform::HidDevice& device, int index) { return HidCtlEnumerate(device, index); };
  // The controller posts its first device change now; it is handled once the loop
  // runs, after the chooser and countdown windows exist.
  HidCtl.Start();
}

void TMainForm::HidCtlDeviceChange() {
  auto& list = forms_.HID->DevListBox;
  for (const auto& device : list.ItemData()) HidCtl.CheckIn(device);
  list.ClearAll();

  enumerationCalledBack_ = false;
  HidCtl.Enumerate();
  if (!enumerationCalledBack_) ApplyPresence();

  if (list.Count() > 0) {
    list.SetItemIndex(0);
    forms_.HID->DevListBoxClick();
  }
}

bool TMainForm::HidCtlEnumerate(platform::HidDevice& HidDev, int Idx) {
  enumerationCalledBack_ = true;
  const std::string& product = HidDev.ProductString();
  if (!product.empty() && product == watchdog::kWatchdogProduct) {
    if (auto device = HidCtl.CheckOutByIndex(Idx)) forms_.HID->DevListBox.AddWithData(product, std::move(device));
  }
  ApplyPresence();
  return true;
}

void TMainForm::ApplyPresence() {
  const int count = forms_.HID->DevListBox.Count();
  dxWinXPBar1.SetItemVisible(kDeviceListItem, count >= 2);
  if (count > 0) {
    dxWinXPBar1.SetVisible(true);
    dxWinXPBar1.SetCollapsed(true);
    Flags.DevicePresent = 1;
    Flags.SettingsRequestPending = 1;
    Flags.StatisticsRequestPending = 1;
    JvTrayIcon1.SetImageIndex(kTrayIconPresent);
    Timer1.SetInterval(watchdog::kFirstContactIntervalMs);
    CheckBox3.SetVisible(true);
    CheckBox44.SetVisible(true);
    JvXPCheckbox3.SetEnabled(true);
  } else {
    dxWinXPBar1.SetVisible(false);
  dxWinXPBar1.SetItemChecked(0, true);
  dxWinXPBar1.SetItemVisible(kDeviceListItem, false);
    if (JvPageList1.ActivePage() == &pgStatisticKS || JvPageList1.ActivePage() == &pgSettings_KS) {
      JvPageList1.SetVisible(false);
    }
    JvXPCheckbox3.SetEnabled(false);
    Flags.DevicePresent = 0;
    JvTrayIcon1.SetImageIndex(kTrayIconAbsent);
    CheckBox3.SetVisible(false);
    CheckBox44.SetVisible(false);
    BitBtn2.SetVisible(false);
    TimeListBox.Clear();
    Flags.SettingsRequestPending = 0;
    Flags.StatisticsRequestPending = 0;
  }
}

void TMainForm::Timer1Timer() {
  CountdownStartCheck();
  watchdog::RunLinkTick(Flags, Reports, CurrentDevice.get(), services_.clock,
                    [this](int intervalMs) { Timer1.SetInterval(intervalMs); });
}

void TMainForm::CountdownStartCheck() {
  // The reboot countdown hooks in here, ahead of the link steps, once it exists.
}
