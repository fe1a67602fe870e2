#pragma once

// At most so many reboots by the countdown within so many hours: past that the
// countdown asks for no reboot, so that an adapter dead for good does not restart a rig
// every few minutes for ever; the program goes on feeding the watchdog, which is left
// to do its work. An option of ours, off unless the settings file turns it on, in a
// section of its own; the reboots are counted in a small file beside the settings file,
// so that they are still counted after the machine has restarted.

#include <string>
#include <vector>

#include "forms/ProgramState.h"
#include "platform/RebootRecords.h"
#include "platform/Services.h"

class RebootGuard {
 public:
  static constexpr char kSection[] = "Reboot_loop_guard";
  static constexpr char kOnKey[] = "CheckboxVal";
  static constexpr char kRebootsKey[] = "Reboots";
  static constexpr char kHoursKey[] = "Hours";
  static constexpr char kRecordsFileName[] = "KS.reboots";
  static constexpr int kDefaultReboots = 3;
  static constexpr int kDefaultHours = 6;
  static constexpr int kMostReboots = 100;
  static constexpr int kMostHours = 24 * 7;

  struct Limits {
    bool on = false;
    int reboots = kDefaultReboots;
    int hours = kDefaultHours;
    bool operator==(const Limits&) const = default;
  };

  RebootGuard(Services& services, ProgramState& state);

  // The options from the settings file at the program's settings path (read after the
  // main window's start-up read), and the records when the guard is on. Values out of
  // range read as the defaults.
  void Load();
  const Limits& Options() const { return limits_; }
  // Stores the options, then applies them; a refused write throws, as every option's
  // does, and leaves the guard as it was.
  void Set(const Limits& limits);

  // The reboots by the countdown within the last hours; 0 while off.
  int RebootsCounted() const;
  // On, and as many reboots counted as it allows: the countdown asks for none.
  bool Tripped() const;
  // The countdown is about to ask for a reboot: it is counted, and the records are
  // written (with a short wait, so that they are on the disk before the machine goes
  // down). Nothing while off.
  void CountReboot();

  // One line for `status` ("reboot guard: " and the state), the state alone, and the
  // reason the countdown logs when it holds a reboot back.
  std::string StatusText() const;
  std::string StateText() const;
  std::string TrippedText() const;

 private:
  std::string RecordsPath() const;
  void ReadRecords();
  // The records kept: those still within the longest window the guard takes, at most
  // as many as it may ever count.
  void Prune();

  Services& services_;
  ProgramState& state_;
  Limits limits_;
  std::vector<platform::RebootRecords::Seconds> times_;
};
