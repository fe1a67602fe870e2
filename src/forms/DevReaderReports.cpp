#include "forms/DevReader.h"

#include <chrono>
#include <utility>

#include "forms/Updated.h"
#include "base/Log.h"

namespace {

constexpr int kTrayIconAbsent = 0;
constexpr int kTrayIconPresent = 1;

// The report log is never emptied; in a program that runs for months it keeps only
// its newest lines.
constexpr int kHistoryLines = 10000;
// The reset records: a watchdog stores far fewer, so every real record is kept, while a
// device that never stops sending them cannot grow the list without end.
constexpr int kResetRecordLines = 10000;

// How long the last command of a run (the disable command, the shutdown notice) may
// keep the program from ending while the watchdog has not taken it.
constexpr int kLastCommandWaitMs = 2000;

constexpr int kAggressiveModeItem = 0;
constexpr int kDelicateModeItem = 1;
constexpr char kDeleteStatisticsQuestion[] = "Удалить статистику перезагрузок?";
constexpr char kCloseAndDisableQuestion[] = "Закрыть программу и отключить автоперезагрущик?.";
constexpr char kCloseQuestion[] = "Закрыть программу?";
// SaveDialog1: a start name and one filter with an empty description.
const platform::SaveFileDialog kSaveDialog1{"*.TXT", "", "*.TXT"};

}  // namespace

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
      TimeListBox.AddKeepingNewest(watchdog::StatisticsLine(watchdog::DecodeResetRecord(Reports.InReport)),
                                   kResetRecordLines);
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
  HistoryListBox.AddKeepingNewest(line, kHistoryLines);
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

// A file that cannot be created throws to the error display, and the list stays. The
// file holds the lines as the user read them in the window, in its language.
void TMainForm::BitBtn33Click() {
  const auto path = services_.messages.SaveFileName(kSaveDialog1);
  if (!path) return;
  std::vector<std::string> lines;
  lines.reserve(TimeListBox.Items().size());
  for (const std::string& line : TimeListBox.Items()) lines.push_back(services_.language.AsShown(line));
  services_.textFiles.WriteLines(*path, lines);
}

void TMainForm::N6Click() {
  if (ending_) return;
  if (Flags.DevicePresent) {
    if (!services_.messages.Question(kCloseAndDisableQuestion) || ending_) return;
    // The watchdog may have gone while the question was open; the program ends all the same.
    if (Flags.DevicePresent) SendLastCommand(watchdog::DisableCommand(), "disable command", "");
    EndProgram();
    return;
  }
  if (services_.messages.Question(kCloseQuestion) && !ending_) EndProgram();
}

void TMainForm::WMShutdown() {
  if (ending_) return;
  if (JvXPCheckbox3.Checked() && CheckBox7.Checked() && !Flags.HoldFlag && Flags.DevicePresent) {
    SendLastCommand(watchdog::ShutdownNotice(), "shutdown notice", ": the session ends");
  }
  EndProgram();
}

void TMainForm::FormClose() {
  if (ending_) return;
  if (!Flags.HoldFlag && CheckBox7.Checked() && Flags.DevicePresent) {
    SendLastCommand(watchdog::ShutdownNotice(), "shutdown notice", ": the main window closes");
  }
}

// The program is about to end, so the watchdog is given a short while to take the
// command; the log says whether it did.
void TMainForm::SendLastCommand(const watchdog::CommandBytes& command, const std::string& what,
                                const std::string& why) {
  if (CurrentDevice) CurrentDevice->StopStandingIn();
  Send(command);
  platform::WriteOutcome outcome{platform::WriteOutcome::Status::Refused, 0};
  std::string reason = "no watchdog is chosen";
  if (CurrentDevice && Reports.OutReportLength == 0) {
    reason = "the watchdog's output report length is unknown";
  } else if (CurrentDevice) {
    outcome = CurrentDevice->AwaitWrites(std::chrono::milliseconds(kLastCommandWaitMs));
    reason = platform::WriteOutcomeReason(outcome);
  }
  if (outcome.status == platform::WriteOutcome::Status::Written) {
    base::LogInfo(what + " sent to the watchdog" + why);
  } else {
    base::LogWarning(what + " not sent to the watchdog" + why + " (" + reason + ")");
  }
}

void TMainForm::EndProgram() {
  if (std::exchange(ending_, true)) return;
  services_.loop.Terminate();
}
