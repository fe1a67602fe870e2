#include "DevReader.h"

#include <ctime>

namespace {

// The date in the short form of the user's locale (LC_TIME, which the application
// object takes from the environment): "15.03.2024" in Russian.
std::string ShortDateText(const platform::LocalDateTime& now) {
  constexpr int kMidday = 12;  // far from any daylight-saving switch
  std::tm date{};
  // The tm structure counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
  date.tm_year = now.year - 1900;
  date.tm_mon = now.month - 1;
  date.tm_mday = now.day;
  date.tm_hour = kMidday;
  // A negative value lets mktime work out daylight saving; an hour's shift from midday cannot
  // change the date.
  date.tm_isdst = -1;
  std::mktime(&date);  // fills in the weekday, which some locales show
  char text[128];
  const std::size_t length = std::strftime(text, sizeof text, "%x", &date);
  // strftime returns 0 when the text does not fit, which gives an empty string.
  return std::string(text, length);
}

}  // namespace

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
    ini->WriteInteger(kAdapterCountSection, kOptionKey, SavedAdapterCount);
    SavedAdapterDate = ShortDateText(services_.clock.Now());
    ini->WriteString(kAdapterDateSection, kOptionKey, SavedAdapterDate);
    StaticText1.SetCaption(AdapterCountText());
    StaticText3.SetCaption(LastRecordText());
  }
  BitBtn5.SetEnabled(false);
}
