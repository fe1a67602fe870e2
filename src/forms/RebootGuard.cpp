/*
 * Counts reboots over a sliding span of hours and tells when the allowed number is reached. Load
 * and Set bring in the limits, and the stored times once the guard is on; CountReboot adds a time
 * and writes the list back. No count is stored: each question compares the times with the clock,
 * so a tripped guard frees itself as old reboots age out.
 */
#include "forms/RebootGuard.h"

#include <algorithm>
#include <filesystem>

#include "base/Log.h"

namespace {

constexpr platform::RebootRecords::Seconds kSecondsPerHour = 3600;

std::string LimitsText(const RebootGuard::Limits& limits) {
  return "at most " + std::to_string(limits.reboots) + (limits.reboots == 1 ? " reboot" : " reboots") + " in " +
         std::to_string(limits.hours) + " h";
}

}  // namespace

RebootGuard::RebootGuard(Services& services, ProgramState& state) : services_(services), state_(state) {}

void RebootGuard::Load() {
  const auto ini = services_.settings.Open(state_.IniPath);
  Limits limits;
  limits.on = ini->ReadBool(kSection, kOnKey, false);
  const int reboots = ini->ReadInteger(kSection, kRebootsKey, kDefaultReboots);
  const int hours = ini->ReadInteger(kSection, kHoursKey, kDefaultHours);
  // Each number falls back alone: a stored 0 or 101 for the reboots gives 3, while a valid number
  // of hours beside it is kept.
  limits.reboots = reboots >= 1 && reboots <= kMostReboots ? reboots : kDefaultReboots;
  limits.hours = hours >= 1 && hours <= kMostHours ? hours : kDefaultHours;
  limits_ = limits;
  if (!limits_.on) return;
  ReadRecords();
  base::LogInfo(StatusText());
}

void RebootGuard::Set(const Limits& limits) {
  state_.IniPath = services_.settings.IniPath();
  const auto ini = services_.settings.Open(state_.IniPath);
  // The writes come before limits_ changes, so a throw leaves the old limits at work; the switch
  // goes last, after both numbers are stored.
  ini->WriteInteger(kSection, kRebootsKey, limits.reboots);
  ini->WriteInteger(kSection, kHoursKey, limits.hours);
  ini->WriteBool(kSection, kOnKey, limits.on);
  const bool wasOn = limits_.on;
  limits_ = limits;
  // Only a change from off to on needs the file: while on, times_ already holds what CountReboot
  // has added.
  if (limits_.on && !wasOn) ReadRecords();
  base::LogInfo(limits_.on ? "reboot guard: on, " + LimitsText(limits_) : std::string("reboot guard: off"));
}

int RebootGuard::RebootsCounted() const {
  if (!limits_.on) return 0;
  const auto now = services_.rebootRecords.Now();
  // With 6 hours the span is 21600 s; a reboot exactly that old no longer counts, as the
  // comparison is strict.
  const auto since = now - limits_.hours * kSecondsPerHour;
  // A time ahead of the clock (set back since) counts: it is a reboot all the same.
  return static_cast<int>(std::count_if(times_.begin(), times_.end(), [&](auto time) { return time > since; }));
}

bool RebootGuard::Tripped() const { return limits_.on && RebootsCounted() >= limits_.reboots; }

void RebootGuard::CountReboot() {
  if (!limits_.on) return;
  times_.push_back(services_.rebootRecords.Now());
  Prune();
  services_.rebootRecords.Write(RecordsPath(), times_);
}

std::string RebootGuard::StatusText() const { return std::string("reboot guard: ") + StateText(); }

std::string RebootGuard::StateText() const {
  if (!limits_.on) return "off";
  const int counted = RebootsCounted();
  if (Tripped()) return "tripped, " + TrippedText();
  return "on, " + LimitsText(limits_) + ", " + std::to_string(counted) + " counted";
}

std::string RebootGuard::TrippedText() const {
  const int counted = RebootsCounted();
  return std::to_string(counted) + (counted == 1 ? " reboot" : " reboots") + " by the countdown in the last " +
         std::to_string(limits_.hours) + " h, " + LimitsText(limits_) + ": the countdown does not reboot";
}

std::string RebootGuard::RecordsPath() const {
  return (std::filesystem::path(state_.IniPath).parent_path() / kRecordsFileName).string();
}

// Records that cannot be read count as none: the guard is then no more than off, and
// the log says why.
void RebootGuard::ReadRecords() {
  times_ = services_.rebootRecords.Read(RecordsPath()).value_or(std::vector<platform::RebootRecords::Seconds>{});
  Prune();
}

void RebootGuard::Prune() {
  // Cut by the longest span, 168 h, not by the hours chosen now: raising them later still finds
  // the older reboots.
  const auto since = services_.rebootRecords.Now() - kMostHours * kSecondsPerHour;
  std::erase_if(times_, [&](auto time) { return time <= since; });
  if (times_.size() > static_cast<std::size_t>(kMostReboots)) {
    // CountReboot appends, so the front goes first: of 103 times the first 3 are dropped.
    times_.erase(times_.begin(), times_.end() - kMostReboots);
  }
}
