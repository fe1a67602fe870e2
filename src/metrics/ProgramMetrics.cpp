/*
 * Collects the metrics from the forms and the write counters, and decides when their text goes
 * out. FactsGatherer takes a snapshot on request and keeps the newest reset moment between calls.
 * MetricsPublisher asks its gather callback for a snapshot on each tick, compares it with the
 * state last handed on, and passes the text to its publish callback when that differs or enough
 * ticks have gone by. The form fields are read without a lock, so gathering belongs on the thread
 * that changes them.
 */
#include "metrics/ProgramMetrics.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <utility>

#include "forms/DevReader.h"
#include "forms/tools.h"
#include "link/Reports.h"

namespace metrics {
namespace {

// Must match the start of the caption byte for byte; otherwise the firmware label stays empty.
constexpr char kFirmwareCaptionPrefix[] = "Кеструн версия ";
// These indices follow the order of the entries in the combo boxes and must change with it.
constexpr int kAggressiveItem = 0;
constexpr int kDelicateItem = 1;
constexpr int kPingOffItem = 0;
// The watchdog counts years from 2000 ("24" for 2024).
constexpr int kRecordYearBase = 2000;
constexpr double kMillisecondsPerSecond = 1000.0;

// The record's moment in the local time the heartbeat sets the watchdog's clock to;
// none when the record names no moment that exists.
std::optional<double> RecordSeconds(const watchdog::ResetRecord& record) {
  // mktime would quietly carry such values over, month 13 becoming January of the next year, so
  // they are turned away first.
  if (record.month < 1 || record.month > 12 || record.day < 1 || record.day > 31 || record.hour < 0 ||
      record.hour > 23 || record.minute < 0 || record.minute > 59 || record.year < 0) {
    return std::nullopt;
  }
  std::tm moment{};
  // tm_year counts from 1900: a record's 24 gives 24 + 2000 - 1900 = 124. tm_mon counts from 0.
  moment.tm_year = record.year + kRecordYearBase - 1900;
  moment.tm_mon = record.month - 1;
  moment.tm_mday = record.day;
  moment.tm_hour = record.hour;
  moment.tm_min = record.minute;
  // A negative value leaves it to mktime to find out whether daylight saving time held at that
  // moment.
  moment.tm_isdst = -1;
  // mktime writes the corrected fields back into moment: 31 April returns with tm_mday 1, which
  // the next check compares with the record's 31.
  const std::time_t seconds = std::mktime(&moment);
  // mktime moves the 31st of a short month on; such a record names no real day.
  if (seconds == static_cast<std::time_t>(-1) || moment.tm_mday != record.day) return std::nullopt;
  return static_cast<double>(seconds);
}

// Takes the latest moment whatever the order of the lines. Lines that do not parse or name no real
// moment are skipped; with none left the result is empty.
std::optional<double> NewestRecordSeconds(const std::vector<std::string>& lines) {
  std::optional<double> newest;
  for (const std::string& line : lines) {
    const auto record = watchdog::ParseStatisticsLine(line);
    if (!record) continue;
    const auto seconds = RecordSeconds(*record);
    if (seconds && (!newest || *seconds > *newest)) newest = seconds;
  }
  return newest;
}

std::optional<PingFacts> PingFactsOf(const TMainForm& main) {
  const int selected = main.ComboBox1.ItemIndex();
  // Also covers -1, a box without a selection, which must not reach the index below.
  if (selected <= kPingOffItem) return std::nullopt;
  const std::string& host = main.ComboBox1.Items()[static_cast<std::size_t>(selected)];
  const auto& last = main.LastPingResult();
  // After a change of host the last result still belongs to the old one; it is not reported under
  // the new name.
  if (!last || last->host != host) return std::nullopt;
  PingFacts ping{host, last->answered, std::nullopt};
  // The metric is in seconds: an average of 25 ms becomes 0.025.
  if (last->answered) ping.roundTripSeconds = last->averageMs / kMillisecondsPerSecond;
  return ping;
}

std::string FirmwareOf(const TMainForm& main) {
  const std::string& caption = main.dxWinXPBar1.Caption();
  const std::string_view prefix = kFirmwareCaptionPrefix;
  return caption.starts_with(prefix) ? caption.substr(prefix.size()) : std::string();
}

std::string ModeOf(const TMainForm& main) {
  switch (main.ComboBox5.ItemIndex()) {
    case kAggressiveItem: return "aggressive";
    case kDelicateItem: return "delicate";
    default: return {};
  }
}

}  // namespace

// The callback captures this, so the gatherer must stay at its address while the subscription
// lives. The forms and the tally are held by reference and must outlive it.
FactsGatherer::FactsGatherer(const Forms& forms, const platform::WriteTally& writes)
    : forms_(forms),
      writes_(writes),
      recordsWatch_(forms.MainForm->TimeListBox.Observe([this] { recordsChanged_ = true; })) {}

MetricFacts FactsGatherer::Gather(std::uint64_t rebootRequests) {
  const TMainForm& main = *forms_.MainForm;
  // The flag starts out true, so the first call reads the list; later calls reuse the stored
  // moment until the list changes again.
  if (std::exchange(recordsChanged_, false)) newestRecordSeconds_ = NewestRecordSeconds(main.TimeListBox.Items());
  MetricFacts facts;
  facts.watchdogPresent = main.Flags.DevicePresent != 0;
  // An instance that stands by while another holds the watchdog does not feed it.
  facts.watchdogFed = main.CurrentWatchdogFeeding() == WatchdogFeeding::Feeds;
  // Relaxed loads do, as each counter stands alone; a snapshot may catch one counter before and
  // another after the same write.
  facts.heartbeats = writes_.heartbeats.load(std::memory_order_relaxed);
  facts.standInHeartbeats = writes_.standInHeartbeats.load(std::memory_order_relaxed);
  facts.writeErrors = writes_.writeErrors.load(std::memory_order_relaxed);
  // 0 marks that no heartbeat has been taken yet.
  if (const std::int64_t last = writes_.lastHeartbeatUnixMs.load(std::memory_order_relaxed); last != 0) {
    facts.lastHeartbeatSeconds = static_cast<double>(last) / kMillisecondsPerSecond;
  }
  // A census that found no display class counts one node less than none.
  facts.displayAdapters = std::max(0, main.AdapterCount);
  facts.displayAdaptersStored = main.SavedAdapterCount;
  facts.rebootCountdownSecondsLeft = forms_.Tool->CountdownProgress().secondsLeft;
  facts.rebootRequests = rebootRequests;
  facts.resetRecords = static_cast<std::int64_t>(main.TimeListBox.Count());
  facts.lastResetSeconds = newestRecordSeconds_;
  facts.ping = PingFactsOf(main);
  facts.version = KESTRUNE_VERSION;
  // Without a watchdog the caption and the mode box are not consulted, and both labels stay empty.
  if (facts.watchdogPresent) {
    facts.firmware = FirmwareOf(main);
    facts.mode = ModeOf(main);
  }
  // CurrentDevice is dereferenced only while this instance feeds it.
  if (facts.watchdogFed) facts.node = main.CurrentDevice->Node();
  return facts;
}

namespace {

// The facts less those that grow with every heartbeat.
MetricFacts StateOf(MetricFacts facts) {
  // Works on a copy, so the caller's counts stay whole for the text. A steadily growing field not
  // cleared here would cause a write on every tick.
  facts.heartbeats = 0;
  facts.standInHeartbeats = 0;
  facts.writeErrors = 0;
  facts.lastHeartbeatSeconds.reset();
  return facts;
}

}  // namespace

MetricsPublisher::MetricsPublisher(platform::EventLoop& loop, std::function<MetricFacts()> gather,
                                   std::function<void(std::string text)> publish)
    : gather_(std::move(gather)), publish_(std::move(publish)) {
  // Started last, once both callbacks are in place. Nothing is published from here; the first text
  // comes from PublishNow or a tick.
  timer_ = loop.StartRepeatingTimer(kTickInterval, [this] { Tick(); }, platform::TimerPrecision::kCoarse);
}

void MetricsPublisher::PublishNow() { Publish(gather_()); }

void MetricsPublisher::Tick() {
  const MetricFacts facts = gather_();
  // The count goes up only when the state is unchanged. With kRefreshTicks at 5, four such ticks
  // return and the fifth publishes; a running countdown changes the state and so publishes as its
  // seconds pass.
  if (StateOf(facts) == publishedState_ && ++ticksSincePublished_ < kRefreshTicks) return;
  Publish(facts);
}

// PublishNow comes through here too, so it also restarts the tick count.
void MetricsPublisher::Publish(const MetricFacts& facts) {
  publishedState_ = StateOf(facts);
  ticksSincePublished_ = 0;
  publish_(MetricsText(facts));
}

}  // namespace metrics
