#include "DevReader.h"

#include <ctime>
#include <utility>

#include "Updated.h"
#include "base/Log.h"
#include "controls/TimerDriver.h"

namespace {

constexpr int kTrayIconAbsent = 0;
constexpr int kTrayIconPresent = 1;
constexpr std::size_t kDeviceListItem = 2;

// The settings file: one section per option, each with this one key.
constexpr char kOptionKey[] = "CheckboxVal";
constexpr char kHideSection[] = "KS_hide";
constexpr char kStartWithSessionSection[] = "KS_Win_load";
constexpr char kHoldSection[] = "KS_COMMUNICATION";
constexpr char kAdapterWatchSection[] = "CH_Card";
constexpr char kCorrectShutdownSection[] = "Message_KS_Correct";
constexpr char kRebootByProgramSection[] = "To_restart_the_PC_programmatically";
constexpr char kWatchdogInRebootSection[] = "To_use_KS_in_the_process_of_rebooting_the_PC";
constexpr char kCountdownLengthSection[] = "CH_RESTART_ACTION_DEFINITION";
constexpr char kAdapterCountSection[] = "Video_card";
constexpr char kAdapterDateSection[] = "Video_card_Date";
constexpr char kAdapterCheckAtStartSection[] = "Video_adapters_to_use_when_booting_PC";

constexpr char kNoAdapterRecord[] = "отсутствует";
constexpr int kFirstCountdownLength = 0;
constexpr std::size_t kAutostartNameMaxLength = 255;

// The report log is never emptied; in a program that runs for months it keeps only
// its newest lines.
constexpr int kHistoryLines = 10000;

constexpr int kAggressiveModeItem = 0;
constexpr int kDelicateModeItem = 1;
constexpr char kDeleteStatisticsQuestion[] = "Удалить статистику перезагрузок?";
constexpr char kCloseAndDisableQuestion[] = "Закрыть программу и отключить автоперезагрущик?.";
constexpr char kCloseQuestion[] = "Закрыть программу?";
// SaveDialog1: a start name and one filter with an empty description.
const platform::SaveFileDialog kSaveDialog1{"*.TXT", "", "*.TXT"};

// The date in the short form of the user's locale (LC_TIME, which the application
// object takes from the environment): "15.03.2024" in Russian.
std::string ShortDateText(const platform::LocalDateTime& now) {
  constexpr int kMidday = 12;  // far from any daylight-saving switch
  std::tm date{};
  date.tm_year = now.year - 1900;
  date.tm_mon = now.month - 1;
  date.tm_mday = now.day;
  date.tm_hour = kMidday;
  date.tm_isdst = -1;
  std::mktime(&date);  // fills in the weekday, which some locales show
  char text[128];
  const std::size_t length = std::strftime(text, sizeof text, "%x", &date);
  return std::string(text, length);
}

}  // namespace

// The item index is the minutes minus 1: index 0 is one minute, index 9 is ten.
std::vector<std::string> TMainForm::CountdownMinuteItems() {
  std::vector<std::string> items;
  for (int minutes = 1; minutes <= 10; ++minutes) items.push_back(std::to_string(minutes) + " мин перед перезагрузкой");
  return items;
}

// The first entry means "off"; the entries after it are host names.
std::vector<std::string> TMainForm::PingHostItems() {
  return {"Выключен", "google.com", "ya.ru", "cloudflare.com", "wikipedia.org", "github.com", "debian.org"};
}

// The list starts at two minutes, so minutes are the index plus 2 here: index 0 is 2 and index 8
// is 10, unlike in CountdownMinuteItems.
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

  Timer1.OnTimer = [this] { Timer1Timer(); };
  timer1Drive_ = controls::DriveTimer(services_.loop, Timer1);
  TimerPing.OnTimer = [this] { TimerPingTimer(); };
  timerPingDrive_ = controls::DriveTimer(services_.loop, TimerPing);

  HidCtl.OnDeviceChange = [this] { HidCtlDeviceChange(); };
  HidCtl.OnEnumerate = [this](platform::HidDevice& device, int index) { return HidCtlEnumerate(device, index); };
  HidCtl.OnDeviceData = [this](platform::HidDevice& device, std::uint8_t reportId, const std::uint8_t* data,
                               std::size_t size) { ShowRead(device, reportId, data, size); };
  ApplyStoredOptions(ReadStoredOptions());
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

void TMainForm::ShowRead(platform::HidDevice& HidDev, std::uint8_t ReportID, const std::uint8_t* Data,
                         std::size_t Size) {
  if (HidDev.ProductString() != watchdog::kWatchdogProduct) return;
  Reports.StoreInReport(Data, Size);
  switch (watchdog::KindOf(Reports.InSignature())) {
    case watchdog::ReportKind::Settings:
      ApplySettings(watchdog::DecodeSettings(Reports.InReport));
      break;
    case watchdog::ReportKind::StatisticsCleared:
      BitBtn2.SetVisible(false);
      break;
    case watchdog::ReportKind::ResetRecord:
      TimeListBox.Add(watchdog::StatisticsLine(watchdog::DecodeResetRecord(Reports.InReport)));
      BitBtn2.SetVisible(true);
      break;
    case watchdog::ReportKind::HoldReleased:
      // Only the box: HoldFlag and the stored hold stay, and so does the heartbeat's marker.
      CheckBox44.SetChecked(false);
      break;
    case watchdog::ReportKind::CloseRequest:
      MainForm.Close();
      break;
    case watchdog::ReportKind::Other:
      break;
  }
  AppendToHistory(watchdog::ReportLogLine(ReportID, Data, Size));
}

void TMainForm::ApplySettings(const watchdog::DeviceSettings& settings) {
  if (settings.soundOn) CheckBox3.SetChecked(true);
  ComboBox2.SetItemIndex(settings.countdownIndex);
  dxWinXPBar1.SetCaption("Кеструн версия " + std::to_string(settings.firmwareVersion));
  const auto mode = watchdog::ModeControlsFor(settings.firmwareVersion, settings.mode);
  if (mode.modeItem) ComboBox5.SetItemIndex(*mode.modeItem);
  if (mode.modeEnabled) ComboBox5.SetEnabled(*mode.modeEnabled);
  if (mode.holdChecked) CheckBox44.SetChecked(*mode.holdChecked);
  if (mode.holdEnabled) CheckBox44.SetEnabled(*mode.holdEnabled);
  // The stored hold is not changed: the next start holds again until a report says otherwise.
  if (mode.clearHoldFlag) Flags.HoldFlag = 0;
}

void TMainForm::AppendToHistory(const std::string& line) {
  HistoryListBox.Add(line);
  while (HistoryListBox.Count() > kHistoryLines) HistoryListBox.Delete(0);
  HistoryListBox.SetItemIndex(HistoryListBox.Count() - 1);
}

void TMainForm::Send(const watchdog::CommandBytes& command) { Reports.SendReport(CurrentDevice.get(), command); }

void TMainForm::CheckBox33Click() {
  if (!Flags.DevicePresent) return;
  Send(CheckBox3.Checked() ? watchdog::SoundOnCommand() : watchdog::SoundOffCommand());
}

void TMainForm::ComboBox2Change() {
  if (!Flags.DevicePresent) return;
  Send(watchdog::CountdownCommand(static_cast<std::uint8_t>(ComboBox2.ItemIndex())));
}

void TMainForm::ComboBox5Change() {
  if (!Flags.DevicePresent) return;
  switch (ComboBox5.ItemIndex()) {
    case kAggressiveModeItem:
      Send(watchdog::AggressiveModeCommand());
      // The aggressive mode knows no hold: the box goes off, and so do the flag and the
      // stored hold, through the box's own handling.
      CheckBox44.SetEnabled(false);
      CheckBox44.SetChecked(false);
      CheckBox4Click();
      break;
    case kDelicateModeItem:
      Send(watchdog::DelicateModeCommand());
      CheckBox44.SetEnabled(true);
      break;
    default:
      break;
  }
}

// The list is emptied at once; the device's StatisticsClearedReport hides the button.
void TMainForm::BitBtn22Click() {
  if (!services_.messages.Question(kDeleteStatisticsQuestion) || ending_) return;
  // The watchdog may have gone while the question was open.
  if (!Flags.DevicePresent) return;
  Send(watchdog::ClearStatisticsCommand());
  TimeListBox.Clear();
  Flags.SettingsRequestPending = 0;
  Timer1.SetInterval(watchdog::kHeartbeatIntervalMs);
}

// A file that cannot be created throws to the error display, and the list stays.
void TMainForm::BitBtn33Click() {
  const auto path = services_.messages.SaveFileName(kSaveDialog1);
  if (!path) return;
  services_.textFiles.WriteLines(*path, TimeListBox.Items());
}

void TMainForm::N6Click() {
  if (ending_) return;
  if (Flags.DevicePresent) {
    if (!services_.messages.Question(kCloseAndDisableQuestion) || ending_) return;
    // The watchdog may have gone while the question was open; the program ends all the same.
    if (Flags.DevicePresent) {
      Send(watchdog::DisableCommand());
      base::LogInfo("disable command sent to the watchdog");
    }
    EndProgram();
    return;
  }
  if (services_.messages.Question(kCloseQuestion) && !ending_) EndProgram();
}

void TMainForm::WMShutdown() {
  if (ending_) return;
  if (JvXPCheckbox3.Checked() && CheckBox7.Checked() && !Flags.HoldFlag && Flags.DevicePresent) {
    Send(watchdog::ShutdownNotice());
    base::LogInfo("shutdown notice sent to the watchdog: the session ends");
  }
  EndProgram();
}

void TMainForm::FormClose() {
  if (ending_) return;
  if (!Flags.HoldFlag && CheckBox7.Checked() && Flags.DevicePresent) {
    Send(watchdog::ShutdownNotice());
    base::LogInfo("shutdown notice sent to the watchdog: the main window closes");
  }
}

void TMainForm::EndProgram() {
  if (std::exchange(ending_, true)) return;
  services_.loop.Terminate();
}

void TMainForm::CountdownStartCheck() {
  // The reboot countdown hooks in here, ahead of the link steps, once it exists.
}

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
  ComboBox3.SetItemIndex(ini->ReadInteger(kCountdownLengthSection, kOptionKey, kFirstCountdownLength));
  SavedAdapterCount = ini->ReadInteger(kAdapterCountSection, kOptionKey, 0);
  SavedAdapterDate = ini->ReadString(kAdapterDateSection, kOptionKey, kNoAdapterRecord);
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

std::string TMainForm::AdapterCountText() const { return "Найдено " + std::to_string(AdapterCount); }

std::string TMainForm::LastRecordText() const {
  if (SavedAdapterDate == kNoAdapterRecord) return "Последняя запись " + SavedAdapterDate;
  return "Последняя запись " + SavedAdapterDate + "  видеоадаптеры = " + std::to_string(SavedAdapterCount);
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

void TMainForm::CheckBox5Click() {
  const bool watch = CheckBox5.Checked();
  JvXPCheckbox1.SetEnabled(watch);
  JvXPCheckbox2.SetEnabled(watch);
  ComboBox3.SetEnabled(watch);
  Flags.AdapterWatchEnabled = watch ? 1 : 0;
  StoreOption(kAdapterWatchSection, watch);
}

void TMainForm::CheckBox7Click() {
  Flags.AdapterWatchEnabled = CheckBox5.Checked() ? 1 : 0;
  StoreOption(kCorrectShutdownSection, CheckBox7.Checked());
}

void TMainForm::JvXPCheckbox1Click() {
  Flags.AdapterWatchEnabled = CheckBox5.Checked() ? 1 : 0;
  StoreOption(kAdapterCheckAtStartSection, JvXPCheckbox1.Checked());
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

// Stores the current count as the reference, with today's date. It uses the file's
// place found at start-up.
void TMainForm::BitBtn5Click() {
  {
    const auto ini = services_.settings.Open(IniPath);
    SavedAdapterCount = AdapterCount;
    ini->WriteInteger(kAdapterCountSection, kOptionKey, SavedAdapterCount);
    SavedAdapterDate = ShortDateText(services_.clock.Now());
    ini->WriteString(kAdapterDateSection, kOptionKey, SavedAdapterDate);
    StaticText1.SetCaption(AdapterCountText());
    StaticText3.SetCaption(LastRecordText());
  }
  BitBtn5.SetEnabled(false);
}

void TMainForm::BindNavigation() {
  dxWinXPBar1.OnCollapsedChange = [this](bool collapsing) { dxWinXPBar1CollapsedChange(collapsing); };
  JvXPBar2.OnCollapsedChange = [this](bool collapsing) { JvXPBar2CollapsedChange(collapsing); };
  dxWinXPBar3.OnCollapsedChange = [this](bool collapsing) { dxWinXPBar3CollapsedChange(collapsing); };
  // The item handlers' names keep the window's own numbering, which skips one in
  // the device bar: its item 1 runs Items2Click and item 2 runs Items3Click.
  dxWinXPBar1.SetItemHandler(0, [this] { dxWinXPBar1Items0Click(); });
  dxWinXPBar1.SetItemHandler(1, [this] { dxWinXPBar1Items2Click(); });
  dxWinXPBar1.SetItemHandler(2, [this] { dxWinXPBar1Items3Click(); });
  JvXPBar2.SetItemHandler(0, [this] { JvXPBar2Items0Click(); });
  JvXPBar2.SetItemHandler(1, [this] { JvXPBar2Items1Click(); });
  JvXPBar2.SetItemHandler(2, [this] { JvXPBar2Items2Click(); });
  dxWinXPBar3.SetItemHandler(0, [this] { dxWinXPBar3Items0Click(); });
  dxWinXPBar3.SetItemHandler(1, [this] { dxWinXPBar3Items1Click(); });
  dxWinXPBar3.SetItemHandler(2, [this] { dxWinXPBar3Items2Click(); });
}

void TMainForm::ShowPageList(controls::Page& page) {
  JvPageList1.SetVisible(true);
  JvPageList1.SetActivePage(page);
}

// The other bars are collapsed before the page list is shown: their own collapse
// handlers hide it, and this one shows it again afterwards.
void TMainForm::dxWinXPBar1CollapsedChange(bool collapsing) {
  dxWinXPBar1.ResetItemMarks();
  if (!collapsing) {
    TimeListBox.Clear();
    Flags.StatisticsRequestPending = 1;
    JvXPBar2.SetCollapsed(true);
    dxWinXPBar3.SetCollapsed(true);
    ShowPageList(pgStatisticKS);
  } else if (dxWinXPBar3.Collapsed() && JvXPBar2.Collapsed()) {
    JvPageList1.SetVisible(false);
  }
}

void TMainForm::JvXPBar2CollapsedChange(bool collapsing) {
  JvXPBar2.ResetItemMarks();
  if (collapsing) {
    JvPageList1.SetVisible(false);
    return;
  }
  dxWinXPBar1.SetCollapsed(true);
  dxWinXPBar3.SetCollapsed(true);
  JvXPBar2.SetItemChecked(0, true);
  ShowPageList(pgPing_Prog);
}

void TMainForm::dxWinXPBar3CollapsedChange(bool collapsing) {
  dxWinXPBar3.ResetItemMarks();
  if (collapsing) {
    JvPageList1.SetVisible(false);
    return;
  }
  dxWinXPBar1.SetCollapsed(true);
  JvXPBar2.SetCollapsed(true);
  ShowPageList(pgHelpPage1);
}

void TMainForm::dxWinXPBar1Items0Click() {
  dxWinXPBar1.CheckOnlyItem(0);
  TimeListBox.Clear();
  Flags.StatisticsRequestPending = 1;
  JvPageList1.SetActivePage(pgStatisticKS);
}

void TMainForm::dxWinXPBar1Items2Click() {
  Flags.SettingsRequestPending = 1;
  dxWinXPBar1.CheckOnlyItem(1);
  JvPageList1.SetActivePage(pgSettings_KS);
}

void TMainForm::dxWinXPBar1Items3Click() {
  dxWinXPBar1.CheckOnlyItem(2);
  forms_.HID->HID.Show();
}

void TMainForm::JvXPBar2Items0Click() {
  JvXPBar2.CheckOnlyItem(0);
  JvPageList1.SetActivePage(pgPing_Prog);
}

void TMainForm::JvXPBar2Items1Click() {
  JvXPBar2.CheckOnlyItem(1);
  // Only ever enables: storing the count is offered while it differs from the stored one.
  if (AdapterCount != SavedAdapterCount) BitBtn5.SetEnabled(true);
  JvPageList1.SetActivePage(pgVideoAdapter_Prog);
}

void TMainForm::JvXPBar2Items2Click() {
  JvXPBar2.CheckOnlyItem(2);
  JvPageList1.SetActivePage(pgSettings_Prog);
}

void TMainForm::dxWinXPBar3Items0Click() {
  dxWinXPBar3.CheckOnlyItem(0);
  JvPageList1.SetActivePage(pgHelpPage1);
}

void TMainForm::dxWinXPBar3Items1Click() {
  dxWinXPBar3.CheckOnlyItem(1);
  JvPageList1.SetActivePage(pgHelpPage2);
}

void TMainForm::dxWinXPBar3Items2Click() {
  dxWinXPBar3.CheckOnlyItem(2);
  JvPageList1.SetActivePage(pgHelpPage3);
}
