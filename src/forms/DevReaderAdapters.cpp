#include "forms/DevReader.h"

#include <ctime>
#include <utility>

#include "base/Log.h"
#include "forms/tools.h"

namespace {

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

// The class description the census looks for, to the byte.
constexpr char kDisplayAdapterClass[] = "Видеоадаптеры";

}  // namespace

void TMainForm::CountVideoAdapters() {
  DeviceClassList.clear();
  platform::DeviceClasses& classes = services_.deviceClasses;
  for (std::uint32_t classIndex = 0;; ++classIndex) {
    auto guid = std::make_unique<platform::ClassGuid>();
    const int result = classes.ClassAt(classIndex, *guid);
    if (result == platform::kClassIndexPastEnd) break;
    if (result != platform::kClassFound) continue;
    std::string description = classes.ClassDescription(*guid);
    DeviceClassList.push_back({std::move(description), std::move(guid)});
  }
  const std::int32_t previousCount = AdapterCount;
  const std::vector<DisplayAdapter> previousAdapters = std::exchange(CensusAdapters, {});
  for (const DeviceClassEntry& entry : DeviceClassList) {
    if (entry.description != kDisplayAdapterClass) continue;
    AddClassDevices(DeviceTreeView.AddRoot(entry.description), *entry.guid);
  }
  AdapterCount = static_cast<std::int32_t>(DeviceTreeView.NodeCount()) - 1;
  DeviceTreeView.ExpandAll();
  if (CensusAdapters.size() >= ReferenceAdapters.size()) ReferenceAdapters = CensusAdapters;
  // Every notice takes a census; the log tells only what changed.
  if (!censusLogged_ || AdapterCount != previousCount || CensusAdapters != previousAdapters) LogCensus();
  censusLogged_ = true;
}

void TMainForm::AddClassDevices(std::size_t classNode, const platform::ClassGuid& classGuid) {
  const std::unique_ptr<platform::DeviceInfoSet> deviceInfoSet = services_.deviceClasses.PresentDevices(classGuid);
  if (!deviceInfoSet) return;
  std::uint32_t memberIndex = 0;
  for (platform::DeviceRecord deviceInfo; deviceInfoSet->DeviceAt(memberIndex, deviceInfo); ++memberIndex) {
    std::string name = GetDeviceName(*deviceInfoSet, deviceInfo);
    DeviceTreeView.AddChild(classNode, name);
    CensusAdapters.push_back(
        {std::move(name), deviceInfoSet->Property(deviceInfo, platform::DeviceProperty::LocationInformation)});
  }
  if (memberIndex == 0) DeviceTreeView.DeleteRoot(classNode);
}

std::string TMainForm::GetDeviceName(platform::DeviceInfoSet& deviceInfoSet, const platform::DeviceRecord& deviceInfo) {
  std::string name = deviceInfoSet.Property(deviceInfo, platform::DeviceProperty::FriendlyName);
  if (name.empty()) name = deviceInfoSet.Property(deviceInfo, platform::DeviceProperty::DeviceDescription);
  return name;
}

void TMainForm::LogCensus() const {
  // The census counts -1 when it found none.
  std::string line = "display adapters: " + (AdapterCount > 0 ? std::to_string(AdapterCount) : "no display adapter found");
  if (!CensusAdapters.empty()) line += " (" + AdapterListText(CensusAdapters) + ")";
  base::LogInfo(line);
}

void TMainForm::WMDeviceChange(unsigned wParam) {
  if (wParam != platform::kDevNodesChanged) return;
  const std::int32_t previousCount = AdapterCount;
  DeviceTreeView.Clear();
  CountVideoAdapters();
  if (SavedAdapterCount > 0 && Flags.AdapterWatchEnabled == 1 && ComboBox3.ItemIndex() >= 0 &&
      AdapterCount != previousCount) {
    BitBtn5.SetEnabled(true);
    if (AdapterCount < SavedAdapterCount) {
      base::LogWarning("display adapters fewer than stored: " + std::to_string(AdapterCount) + " of " +
                       std::to_string(SavedAdapterCount) + "; the reboot countdown opens");
      Flags.CountdownPending = 1;
      forms_.Tool->Tool.Show();
    }
  }
  DeviceTreeView.ExpandAll();
  StaticText1.SetCaption(AdapterCountText());
}

void TMainForm::StartupAdapterButtonRule() {
  if (Flags.AdapterWatchEnabled == 1 && SavedAdapterCount != AdapterCount) BitBtn5.SetEnabled(true);
}

std::string TMainForm::AdapterCountText() const { return "Найдено " + std::to_string(AdapterCount); }

std::string TMainForm::LastRecordText() const {
  if (SavedAdapterDate == kNoAdapterRecord) return "Последняя запись " + SavedAdapterDate;
  return "Последняя запись " + SavedAdapterDate + "  видеоадаптеры = " + std::to_string(SavedAdapterCount);
}

void TMainForm::CheckBox5Click() {
  const bool watch = CheckBox5.Checked();
  JvXPCheckbox1.SetEnabled(watch);
  JvXPCheckbox2.SetEnabled(watch);
  ComboBox3.SetEnabled(watch);
  Flags.AdapterWatchEnabled = watch ? 1 : 0;
  // The look at adapters that fall off the bus serves the watch alone.
  services_.adapterPresence.SetEnabled(watch);
  StoreOption(kAdapterWatchSection, watch);
}

void TMainForm::JvXPCheckbox1Click() {
  Flags.AdapterWatchEnabled = CheckBox5.Checked() ? 1 : 0;
  StoreOption(kAdapterCheckAtStartSection, JvXPCheckbox1.Checked());
}

// Stores the current count as the reference, with today's date. It uses the file's
// place found at start-up.
void TMainForm::BitBtn5Click() {
  {
    const auto ini = services_.settings.Open(IniPath);
    SavedAdapterCount = AdapterCount;
    ReferenceAdapters = CensusAdapters;
    ini->WriteInteger(kAdapterCountSection, kOptionKey, SavedAdapterCount);
    SavedAdapterDate = ShortDateText(services_.clock.Now());
    ini->WriteString(kAdapterDateSection, kOptionKey, SavedAdapterDate);
    StaticText1.SetCaption(AdapterCountText());
    StaticText3.SetCaption(LastRecordText());
  }
  BitBtn5.SetEnabled(false);
}
