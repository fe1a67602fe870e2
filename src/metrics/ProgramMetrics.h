#pragma once

// The program's facts for its metrics file, read from the windows and the device
// writers' tally, and the timer that keeps the file current.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/Subscription.h"
#include "forms/Forms.h"
#include "metrics/MetricsText.h"
#include "platform/EventLoop.h"
#include "platform/WriteTally.h"

namespace metrics {

// What the windows show and the writers counted, as the metrics tell it. The reset
// records are read again only when their list changed: it may hold thousands.
class FactsGatherer {
 public:
  FactsGatherer(const Forms& forms, const platform::WriteTally& writes);

  MetricFacts Gather(std::uint64_t rebootRequests);

 private:
  const Forms& forms_;
  const platform::WriteTally& writes_;
  bool recordsChanged_ = true;
  std::optional<double> newestRecordSeconds_;
  base::Subscription recordsWatch_;
};

// Keeps the metrics file current. Once a second, on the loop's wake-ups that come
// anyway (a coarse timer), it gathers the facts and hands their text on when one of
// them changed; the counts that grow all the time (the heartbeats, the writes) alone
// are handed on every kRefreshTicks, which a scraper's pace (15 s and more) does not
// notice, and which spares an idle program most of the writes, and a rig's flash drive
// most of the wear. The file's age then also tells that the program lives.
class MetricsPublisher {
 public:
  static constexpr platform::EventLoop::Milliseconds kTickInterval{1000};
  static constexpr int kRefreshTicks = 5;

  MetricsPublisher(platform::EventLoop& loop, std::function<MetricFacts()> gather,
                   std::function<void(std::string text)> publish);

  // Hands the text on now, changed or not: at start and at the end.
  void PublishNow();

 private:
  void Tick();
  void Publish(const MetricFacts& facts);

  std::function<MetricFacts()> gather_;
  std::function<void(std::string text)> publish_;
  // The facts last handed on, less the growing counts.
  MetricFacts publishedState_;
  int ticksSincePublished_ = 0;
  base::Subscription timer_;
};

}  // namespace metrics
