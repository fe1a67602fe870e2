// The ping monitor: the cycle of TimerPing, its echoes and result lines, and the host
// list's add and delete buttons.

#include <langinfo.h>
#include <locale.h>

#include <charconv>
#include <numeric>
#include <string_view>
#include <utility>

#include "forms/DevReader.h"

#include "base/Log.h"

namespace {

constexpr int kEchoesPerCycle = 2;
constexpr platform::IcmpEcho::Milliseconds kEchoReplyTimeout{999};
constexpr int kOffItem = 0;
// The result list is never emptied; in a program that runs for months it keeps only
// its newest lines.
constexpr int kPingResultLines = 1000;
constexpr int kGeneralFormDigits = 15;
constexpr char kNoAccess[] = " Нет доступа ";

// The decimal separator of the user's locale, read from the environment as the
// program's own locale would be.
std::string DecimalSeparator() {
  const locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (user == static_cast<locale_t>(nullptr)) return ".";
  std::string separator = nl_langinfo_l(RADIXCHAR, user);
  freelocale(user);
  return separator.empty() ? "." : separator;
}

// General form, up to 15 significant digits, the user's decimal separator and no
// thousands separator: 15.5 reads "15,5" in Russian.
std::string AverageText(double average) {
  char digits[64];
  const auto written = std::to_chars(digits, digits + sizeof digits, average, std::chars_format::general,
                                     kGeneralFormDigits);
  std::string text(digits, written.ptr);
  if (const auto point = text.find('.'); point != std::string::npos) text.replace(point, 1, DecimalSeparator());
  return text;
}

// "9:5 ] 21/12/13": no leading zeros, the year less 2000.
std::string TimeAndDateText(const platform::LocalDateTime& now) {
  return std::to_string(now.hour) + ":" + std::to_string(now.minute) + " ] " + std::to_string(now.day) + "/" +
         std::to_string(now.month) + "/" + std::to_string(now.year - 2000);
}

// The next code point of UTF-8 text; a byte that starts no valid sequence stands for
// itself, above the code points, so that it still compares equal only to itself.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x06 ? 2
                             : (lead >> 4) == 0x0e ? 3
                             : (lead >> 3) == 0x1e ? 4
                                                   : 0;
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0x110000 + lead;
  }
  char32_t code = length == 1 ? lead : lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next >> 6) != 0x02) {
      ++at;
      return 0x110000 + lead;
    }
    code = (code << 6) | (next & 0x3f);
  }
  at += length;
  return code;
}

// Lower case for the letters a host text can hold: Latin, with the accented letters of
// Latin-1, and Cyrillic (the Russian alphabet, Ё and the other letters of the Cyrillic
// code page).
char32_t FoldedCase(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c >= 0xc0 && c <= 0xde && c != 0xd7) return c + 0x20;
  if (c >= 0x410 && c <= 0x42f) return c + 0x20;
  if (c >= 0x400 && c <= 0x40f) return c + 0x50;
  if (c == 0x490) return 0x491;
  return c;
}

bool SameTextIgnoringCase(std::string_view left, std::string_view right) {
  std::size_t l = 0;
  std::size_t r = 0;
  while (l < left.size() && r < right.size()) {
    if (FoldedCase(NextCodePoint(left, l)) != FoldedCase(NextCodePoint(right, r))) return false;
  }
  return l == left.size() && r == right.size();
}

}  // namespace

void TMainForm::TimerPingTimer() {
  if (pingCycleRunning_) {
    pingTickPending_ = true;
    return;
  }
  const int selected = ComboBox1.ItemIndex();
  if (selected <= kOffItem) return;
  // The cycle names the host it started with, whatever the user selects meanwhile.
  const std::string host = ComboBox1.Items()[static_cast<std::size_t>(selected)];
  pingCycleRunning_ = true;
  Ping(host, kEchoesPerCycle, [this, host](bool answered, double average) {
    pingCycleRunning_ = false;
    ListPingResult(host, answered, average);
    if (std::exchange(pingTickPending_, false)) TimerPingTimer();
  });
}

// While the monitor is off, the tick has nothing to time: it rides on the heartbeat's
// wake-up instead of waking the machine by itself.
void TMainForm::KeepPingTimerCoarseWhileOff() {
  const auto apply = [this] { TimerPing.SetCoarse(ComboBox1.ItemIndex() <= kOffItem); };
  pingSelectionWatch_ = ComboBox1.Observe(apply);
  apply();
}

void TMainForm::Ping(const std::string& Host, int Count, std::function<void(bool answered, double average)> done) {
  if (Count < 1) {
    done(true, 0);
    return;
  }
  pingRun_ = std::make_unique<PingRun>();
  pingRun_->host = Host;
  pingRun_->roundTripsMs.resize(static_cast<std::size_t>(Count));
  pingRun_->done = std::move(done);
  StartEcho();
}

void TMainForm::StartEcho() {
  pingRun_->echo = services_.icmp.Echo(pingRun_->host, kEchoReplyTimeout,
                                        [this](const platform::EchoResult& result) { EchoEnded(result); });
}

void TMainForm::EchoEnded(const platform::EchoResult& result) {
  PingRun& run = *pingRun_;
  if (result.status == platform::EchoStatus::Error) {
    const std::unique_ptr<PingRun> ended = std::move(pingRun_);
    ended->done(false, 0);
    return;
  }
  run.roundTripsMs[run.next++] = result.roundTripMs;
  if (result.status != platform::EchoStatus::Reply) run.answered = false;
  if (run.next < run.roundTripsMs.size()) {
    StartEcho();
    return;
  }
  const double sum = std::accumulate(run.roundTripsMs.begin(), run.roundTripsMs.end(), 0.0);
  const double average = sum / static_cast<double>(run.roundTripsMs.size());
  const std::unique_ptr<PingRun> ended = std::move(pingRun_);
  ended->done(ended->answered, average);
}

void TMainForm::ListPingResult(const std::string& host, bool answered, double average) {
  const std::string when = TimeAndDateText(services_.clock.Now());
  ListBox1.Insert(0, answered ? host + " " + AverageText(average) + " mc [ " + when : kNoAccess + host + " [ " + when);
  while (ListBox1.Count() > kPingResultLines) ListBox1.Delete(ListBox1.Count() - 1);
  LogPingChange(host, answered);
}

// A host's first result, then only its changes between answering and not: the log of
// a program that pings every 3 s for months stays readable.
void TMainForm::LogPingChange(const std::string& host, bool answered) {
  if (pingLogged_ && pingLogged_->host == host && pingLogged_->answered == answered) return;
  pingLogged_ = LoggedPingResult{host, answered};
  if (answered) {
    base::LogInfo("ping: " + host + " answers");
  } else {
    base::LogWarning("ping: " + host + " does not answer");
  }
}

void TMainForm::BitBtn11Click() {
  const std::string& text = Edit1.Text();
  for (const std::string& item : ComboBox1.Items()) {
    if (SameTextIgnoringCase(item, text)) return;
  }
  if (!text.empty()) ComboBox1.Add(text);
}

void TMainForm::BitBtn4Click() {
  const int selected = ComboBox1.ItemIndex();
  if (selected <= kOffItem) return;
  ComboBox1.Delete(selected);
  ComboBox1.SetItemIndex(kOffItem);
}
