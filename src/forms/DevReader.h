#pragma once

// The main window: every control that is not on the chooser or the countdown window,
// and the handlers that serve them. The handlers are defined in files named by what they
// do: DevReader.cpp builds and wires the window; DevReaderReports.cpp finds the watchdogs,
// runs the scheduler's tick, applies reports and sends the user's commands and the exit
// notices; DevReaderAdapters.cpp the adapter watch; DevReaderCountdown.cpp the countdown
// options; DevReaderStartup.cpp the start-up sequence with the read of the options and
// their writers, the tray and the vendor's links;
// DevReaderNavigation.cpp the bars and their items.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "forms/Forms.h"
#include "forms/ProgramState.h"
#include "platform/SSetupAPI.h"
#include "platform/Services.h"
#include "controls/Controls.h"
#include "link/Protocol.h"
#include "link/Reports.h"
#include "link/Scheduler.h"
#include "platform/HidDevice.h"
#include "platform/IcmpEcho.h"

class TMainForm : public controls::Form {
  using Bar = controls::TaskPaneBar;

 public:
  TMainForm(Forms& forms, Services& services, ProgramState& state);

  // ---- the window itself
  controls::Window MainForm{this, "MainForm", "Kestrune"};

  // ---- left column: the task-pane bars
  controls::Container cntWinXPBar{this, "cntWinXPBar"};
  controls::Container sbxWinXPBar{this, "sbxWinXPBar"};
  Bar dxWinXPBar1{this, "dxWinXPBar1", "Кеструн",
                  {"Список перезапусков", "Настройки", "Список приборов"}};
  controls::Container JvXPContainer1{this, "JvXPContainer1"};
  Bar JvXPBar2{this, "JvXPBar2", "Настройки",
               {"Проверка связи", "Видеоадаптеры", "Настройки", "Информация по обновлениям программы"}};
  Bar dxWinXPBar3{this, "dxWinXPBar3", "Информация по настройке",
                  {"Первый запуск", "Пояснения названийд установок", "Возможности"}};
  Bar dxWinXPBar4{this, "dxWinXPBar4", "Structure", std::vector<std::string>(12)};
  controls::TreeView tvSelfView{this, "tvSelfView"};
  Bar JvXPBar1{this, "JvXPBar1", "Synchronize", {"Unknown", ""}};

  // ---- page list and its pages
  controls::Page pgStatisticKS{this, "pgStatisticKS", "Список перезапусков"};
  controls::Page pgSettings_KS{this, "pgSettings_KS"};
  controls::Page pgPing_Prog{this, "pgPing_Prog"};
  controls::Page pgVideoAdapter_Prog{this, "pgVideoAdapter_Prog"};
  controls::Page pgSettings_Prog{this, "pgSettings_Prog"};
  controls::Page pgHelpPage1{this, "pgHelpPage1"};
  controls::Page pgHelpPage2{this, "pgHelpPage2"};
  controls::Page pgHelpPage3{this, "pgHelpPage3"};
  controls::PageList JvPageList1{this,
                                 "JvPageList1",
                                 {&pgStatisticKS, &pgSettings_KS, &pgPing_Prog, &pgVideoAdapter_Prog,
                                  &pgSettings_Prog, &pgHelpPage1, &pgHelpPage2, &pgHelpPage3},
                                 &pgSettings_Prog};

  // pgStatisticKS
  controls::StaticText JvStaticText1{this, "JvStaticText1", "Статистика сбросов"};
  controls::ListBox TimeListBox{this, "TimeListBox"};
  controls::Button BitBtn3{this, "BitBtn3", "Сохранить в файл"};
  controls::Button BitBtn2{this, "BitBtn2", "Удалить статистику"};

  // pgSettings_KS
  controls::StaticText JvStaticText2{this, "JvStaticText2", "Настройки"};
  controls::Container GroupBox2{this, "GroupBox2", "Время для обратного отсчёта перед перезагрузкой"};
  controls::ComboBox ComboBox2{this, "ComboBox2", CountdownMinuteItems()};
  controls::CheckBox CheckBox3{this, "CheckBox3", "Установлен звуковой сигнал "};
  controls::Container GroupBox1{this, "GroupBox1", "Режим работы Kestrune"};
  controls::ComboBox ComboBox5{this, "ComboBox5", {"Режим работы \"Агрессивный\"", "Режим работы \"Деликатный\""}};

  // pgPing_Prog
  controls::StaticText StaticText2{this, "StaticText2", "Проверка связи"};
  controls::Button BitBtn1{this, "BitBtn1"};
  controls::Button BitBtn4{this, "BitBtn4"};
  controls::Edit Edit1{this, "Edit1"};
  controls::ComboBox ComboBox1{this, "ComboBox1", PingHostItems()};
  controls::ListBox ListBox1{this, "ListBox1"};

  // pgVideoAdapter_Prog
  controls::StaticText StaticText6{this, "StaticText6", "Видеоадптеры"};
  controls::TreeView DeviceTreeView{this, "DeviceTreeView"};
  controls::StaticText StaticText1{this, "StaticText1", "Текущее количество карт"};
  controls::StaticText StaticText3{this, "StaticText3", "Последняя запись по количествам "};
  controls::Button BitBtn5{this, "BitBtn5", "Сохранить количество карт "};
  controls::StaticText StaticText4{this, "StaticText4", "Действия при отключении видеоадаптера"};
  controls::CheckBox JvXPCheckbox3{this, "JvXPCheckbox3", "Задействовать KS в процесс перезагрузки ПК"};
  controls::CheckBox JvXPCheckbox2{this, "JvXPCheckbox2", "Произвести перезагрузку ПК программно"};
  controls::ComboBox ComboBox3{this, "ComboBox3", RebootCountdownItems()};

  // pgSettings_Prog
  controls::StaticText JvStaticText3{this, "JvStaticText3", "Настройки"};
  controls::CheckBox CheckBox2{this, "CheckBox2", "Запуск при старте  Windows"};
  controls::CheckBox CheckBox1{this, "CheckBox1", "Прятать  при старте  Windows"};
  controls::CheckBox CheckBox5{this, "CheckBox5", "Следить за изменением количества видеоадаптеров"};
  controls::CheckBox JvXPCheckbox1{this, "JvXPCheckbox1", "Определять количество видеоадаптеров при загрузки ПК"};
  controls::CheckBox CheckBox7{this, "CheckBox7", "Посылать сообщение KS о корректном отключении при перезагрузке ПК"};
  controls::CheckBox CheckBox44{this, "CheckBox44", "Удерживать компьютер включённым до синхронизации с программой"};

  // help pages
  controls::Container cntDetails{this, "cntDetails"};
  controls::Memo Memo1{this, "Memo1"};
  controls::Memo Memo2{this, "Memo2"};
  controls::Memo Memo3{this, "Memo3"};

  // separators
  controls::Container Bevel1{this, "Bevel1"};
  controls::Container Bevel2{this, "Bevel2"};
  controls::Container Bevel3{this, "Bevel3"};
  controls::Container Bevel4{this, "Bevel4"};
  controls::Container Bevel5{this, "Bevel5"};
  controls::Container Bevel6{this, "Bevel6"};
  controls::Container Bevel7{this, "Bevel7"};
  controls::Container JvGroupHeader1{this, "JvGroupHeader1"};

  // ---- pop-up menus
  controls::MenuItem N1{this, "N1", "Скопировать в буфер"};
  controls::MenuItem N2{this, "N2", "Скопировать в буфер"};
  controls::MenuItem N3{this, "N3", "Скопировать в буфер"};
  controls::MenuItem N4{this, "N4", "Скопировать в буфер"};
  controls::MenuItem N5{this, "N5", "Показать/Скрыть"};
  controls::MenuItem N6{this, "N6", "Закрыть программу"};
  controls::PopupMenu PopupMenu1{this, "PopupMenu1", {&N1}};
  controls::PopupMenu PopupMenu2{this, "PopupMenu2", {&N2}};
  controls::PopupMenu PopupMenu3{this, "PopupMenu3", {&N3}};
  controls::PopupMenu PopupMenu4{this, "PopupMenu4", {&N4}};
  controls::PopupMenu PopupMenu5{this, "PopupMenu5", {&N5, &N6}};

  // ---- picture area and bottom strip
  controls::Image Image1{this, "Image1", "header"};
  controls::Image Image3{this, "Image3", "vendor"};
  controls::Image Image8{this, "Image8", "map"};
  controls::Image Image2{this, "Image2", "office"};
  controls::Image Image4{this, "Image4", "email", &PopupMenu1};
  controls::Image Image5{this, "Image5", "messenger1", &PopupMenu2};
  controls::Image Image6{this, "Image6", "messenger2", &PopupMenu3};
  controls::Image Image7{this, "Image7", "login", &PopupMenu4};
  controls::Button InfoBtn{this, "InfoBtn", "Info"};
  // The raw report log, one line per report, keeping its newest lines.
  controls::ListBox HistoryListBox{this, "HistoryListBox"};
  controls::ListBox HistoryList{this, "HistoryList"};

  // ---- components without a window
  controls::Timer Timer1{this, "Timer1", watchdog::kHeartbeatIntervalMs};
  controls::Timer TimerPing{this, "TimerPing", 3000};
  controls::TrayIcon JvTrayIcon1{this, "JvTrayIcon1", "Pellomar", &PopupMenu5, MainForm};
  platform::HidController& HidCtl;

  // ---- the program-wide state, under the names the handlers use
  watchdog::SharedFlags& Flags;
  watchdog::ReportBuffers& Reports;
  std::shared_ptr<platform::HidDevice>& CurrentDevice;
  std::string& IniPath;
  std::int32_t& AdapterCount;
  std::int32_t& SavedAdapterCount;
  std::string& SavedAdapterDate;
  std::vector<DisplayAdapter>& CensusAdapters;
  std::vector<DisplayAdapter>& ReferenceAdapters;

  // The device classes as the last census listed them, in the order the class source
  // gave them, duplicates kept. Each entry owns its identifier.
  struct DeviceClassEntry {
    std::string description;
    std::unique_ptr<platform::ClassGuid> guid;
  };
  std::vector<DeviceClassEntry> DeviceClassList;

  // ---- handlers
  // The start-up sequence, run once while the window is made, before the chooser and
  // the countdown window exist: the version in the header, the first statistics asked
  // for, no close button, the options restored with the first census, and the window
  // shown or left in the tray.
  void FormCreate();

  // The tray: a double click and "Показать/Скрыть" hide a shown window and show a
  // hidden one; the menu then makes the chooser's selected watchdog current again.
  void JvTrayIcon1DblClick();
  void N5Click();
  // The desktop's tray came or went.
  void JvTrayIcon1HostChange();
  // How long a hidden start waits for a tray before it shows the window: panels often
  // come up seconds after the programs started at logon.
  static constexpr platform::EventLoop::Milliseconds kTrayWaitAtHiddenStart{10000};

  // The vendor's pages in the browser, and its contact texts on the clipboard.
  void Image3DblClick();
  void Image8DblClick();
  void Image2DblClick();
  void N1Click();
  void N2Click();
  void N3Click();
  void N4Click();

  void HidCtlDeviceChange();
  bool HidCtlEnumerate(platform::HidDevice& HidDev, int Idx);
  void Timer1Timer();

  // The display-adapter census: the display-adapter classes with their present devices
  // in DeviceTreeView (which the caller empties first), AdapterCount the tree's nodes
  // less one. It writes no text; the caller refreshes StaticText1.
  void CountVideoAdapters();
  void AddClassDevices(std::size_t classNode, const platform::ClassGuid& classGuid);
  std::string GetDeviceName(platform::DeviceInfoSet& deviceInfoSet, const platform::DeviceRecord& deviceInfo);
  // A device notice: a fresh census, and with the watch on, a drop below the stored
  // count opens the reboot countdown.
  void WMDeviceChange(unsigned wParam);

  // Navigation: expanding a bar shows the page list with that bar's first page; at
  // most one of the three bars is expanded at a time.
  void dxWinXPBar1CollapsedChange(bool collapsing);
  void JvXPBar2CollapsedChange(bool collapsing);
  void dxWinXPBar3CollapsedChange(bool collapsing);
  void dxWinXPBar1Items0Click();
  void dxWinXPBar1Items2Click();
  void dxWinXPBar1Items3Click();
  void JvXPBar2Items0Click();
  void JvXPBar2Items1Click();
  void JvXPBar2Items2Click();
  void JvXPBar2Items3Click();
  void dxWinXPBar3Items0Click();
  void dxWinXPBar3Items1Click();
  void dxWinXPBar3Items2Click();

  // The option writers: each stores its control's new state the moment it changes.
  void CheckBox1Click();
  void CheckBox2Click();
  void CheckBox4Click();
  void CheckBox5Click();
  void CheckBox7Click();
  void JvXPCheckbox1Click();
  void JvXPCheckbox2Click();
  void JvXPCheckbox3Click();
  void ComboBox3Change();
  void BitBtn5Click();

  // A report of a checked-out device: applied to the window and logged when it comes
  // from a watchdog, ignored otherwise.
  void ShowRead(platform::HidDevice& HidDev, std::uint8_t ReportID, const std::uint8_t* Data, std::size_t Size);

  // The user's commands to the watchdog. Each is sent only while a watchdog is present.
  void CheckBox33Click();
  void ComboBox2Change();
  void ComboBox5Change();
  void BitBtn22Click();
  void BitBtn33Click();

  // The ping monitor. Each tick of TimerPing pings the selected host and lists one line
  // once its echoes have ended; a tick that falls due while a cycle runs is kept (one at
  // most) and runs when that cycle ends.
  void TimerPingTimer();
  // Sends Count echoes to Host one after the other and calls done with whether every one
  // was answered and their average round trip in milliseconds. An echo that cannot be
  // made ends the run at once, unanswered, with the average 0. Below one echo, done(true,
  // 0) at once. One run at a time: a new run ends the one going on, unreported.
  void Ping(const std::string& Host, int Count, std::function<void(bool answered, double average)> done);
  // Adds the text of Edit1 to the hosts, unless it is empty or listed in any letter case.
  void BitBtn11Click();
  // Deletes the selected host and turns the monitor off.
  void BitBtn4Click();

  // The ways out. The program ends by asking the event loop to end, which takes the
  // windows down without their close handling, so at most one of DisableCommand and
  // ShutdownNotice goes out per run.
  //
  // The tray's close command: asks, sends DisableCommand with a watchdog present, ends.
  void N6Click();
  // The end of the user's session: ShutdownNotice when so configured, then the end. The
  // session may always end; the caller lets it go on (releases its delay) on return.
  void WMShutdown();
  // The main window closing, by the watchdog's close request or from outside:
  // ShutdownNotice when so configured. The window's AfterClose then ends the program.
  void FormClose();

 private:
  // The chooser's item of the device bar, shown while two watchdogs or more are present.
  static constexpr std::size_t kDeviceListItem = 2;

 public:
  // The settings file: one section per option, each with this one key.
  static constexpr char kOptionKey[] = "CheckboxVal";
  static constexpr char kHideSection[] = "KS_hide";
  static constexpr char kStartWithSessionSection[] = "KS_Win_load";
  static constexpr char kHoldSection[] = "KS_COMMUNICATION";
  static constexpr char kAdapterWatchSection[] = "CH_Card";
  static constexpr char kCorrectShutdownSection[] = "Message_KS_Correct";
  static constexpr char kRebootByProgramSection[] = "To_restart_the_PC_programmatically";
  static constexpr char kWatchdogInRebootSection[] = "To_use_KS_in_the_process_of_rebooting_the_PC";
  static constexpr char kCountdownLengthSection[] = "CH_RESTART_ACTION_DEFINITION";
  static constexpr char kAdapterCountSection[] = "Video_card";
  static constexpr char kAdapterDateSection[] = "Video_card_Date";
  static constexpr char kAdapterCheckAtStartSection[] = "Video_adapters_to_use_when_booting_PC";
  static constexpr char kVersionHeader[] = "Версия программы 3.5.3.0";

 private:
  // The stored date while no adapter count has been stored.
  static constexpr char kNoAdapterRecord[] = "отсутствует";

  // The boolean options of the settings file, between reading and applying them.
  struct StoredOptions {
    bool hide = false;
    bool startWithSession = false;
    bool holdUntilSynchronised = false;
    bool adapterWatch = false;
    bool correctShutdownNotice = false;
    bool rebootByProgram = false;
    bool watchdogInReboot = false;
    bool adapterCheckAtStart = false;
  };
  // The start-up read: one settings-file object for all reads, released before the
  // options reach the controls.
  StoredOptions ReadStoredOptions();
  void ApplyStoredOptions(const StoredOptions& stored);
  void StoreOption(const char* section, bool value);
  void StoreOption(const char* section, int value);
  std::string AdapterCountText() const;
  std::string LastRecordText() const;

  static std::vector<std::string> CountdownMinuteItems();
  static std::vector<std::string> PingHostItems();
  static std::vector<std::string> RebootCountdownItems();

  void ApplyPresence();
  void ApplySettings(const watchdog::DeviceSettings& settings);
  void AppendToHistory(const std::string& line);
  void Send(const watchdog::CommandBytes& command);
  // Sends a command after which the watchdog is fed no more, and waits a bounded time
  // for it to reach the device.
  void SendLastCommand(const watchdog::CommandBytes& command, const std::string& what, const std::string& why);
  void EndProgram();
  void BindNavigation();
  void BindTrayAndLinks();
  void ToggleShownOrHidden();
  void HiddenStartTrayWaitOver();
  void ShowWindowWithoutTray();
  void ShowPageList(controls::Page& page);
  void CountdownStartCheck();
  // The start-up's rules once the options are in place: whether a countdown is due,
  // then whether storing the count is offered.
  void StartupCountdownDecision();
  void StartupAdapterButtonRule();
  void LogCensus() const;

  // The echoes of one Ping run, in order.
  struct PingRun {
    std::string host;
    std::vector<std::uint32_t> roundTripsMs;
    std::size_t next = 0;
    bool answered = true;
    std::function<void(bool answered, double average)> done;
    base::Subscription echo;
  };
  void StartEcho();
  void EchoEnded(const platform::EchoResult& result);
  void KeepPingTimerCoarseWhileOff();
  void ListPingResult(const std::string& host, bool answered, double average);
  void LogPingChange(const std::string& host, bool answered);

  Forms& forms_;
  Services& services_;
  base::Subscription timer1Drive_;
  base::Subscription timerPingDrive_;
  base::Subscription deviceNotices_;
  // Runs from a hidden start until the wait for a tray is over; while it runs, a
  // desktop without a tray leaves the window hidden.
  base::Subscription hiddenStartTrayWait_;
  bool censusLogged_ = false;
  base::Subscription pingSelectionWatch_;
  // Set by each enumeration callback: with no HID device left at all, the enumeration
  // calls back nobody, and the presence update must still bring the absent state.
  bool enumerationCalledBack_ = false;
  std::unique_ptr<PingRun> pingRun_;
  bool pingCycleRunning_ = false;
  bool pingTickPending_ = false;
  struct LoggedPingResult {
    std::string host;
    bool answered = false;
  };
  std::optional<LoggedPingResult> pingLogged_;
  // Set once the loop has been asked to end: from then on, until it has, no way out
  // runs again (a toolkit that closes its windows on the way out, a second signal).
  bool ending_ = false;
};
