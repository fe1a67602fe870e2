#pragma once

// The program's facts for its metrics file, read from the windows and the device
// writers' tally, and the timer that keeps the file current.

#include <cstdint>
#include <functional>
#include <string>

#include "base/Subscription.h"
#include "forms/Forms.h"
#include "metrics/MetricsText.h"
#include "platform/EventLoop.h"
#include "platform/WriteTally.h"

class TMainForm;

namespace metrics {

// Whether this instance feeds a watchdog: one is present and chosen, and its reports
// go to it.
bool FeedsWatchdog(const TMainForm& main);

// What the windows show and the writers counted, as the metrics tell it.
MetricFacts GatherFacts(const Forms& forms, const platform::WriteTally& writes, std::uint64_t rebootRequests);

// Renders the facts once a second, on the loop's wake-ups that come anyway (a coarse
// timer), and hands the text on when it changed, or when it was last handed on
// kRefreshTicks ago, so that a reader sees by the file's age that the program lives.
class MetricsPublisher {
 public:
  static constexpr platform::EventLoop::Milliseconds kTickInterval{1000};
  static constexpr int kRefreshTicks = 14;

  MetricsPublisher(platform::EventLoop& loop, std::function<std::string()> render,
                   std::function<void(std::string text)> publish);

  // Hands the text on now, changed or not: at start and at the end.
  void PublishNow();

 private:
  void Tick();

  std::function<std::string()> render_;
  std::function<void(std::string text)> publish_;
  std::string published_;
  int ticksSincePublished_ = 0;
  base::Subscription timer_;
};

}  // namespace metrics
