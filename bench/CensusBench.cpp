// Measures the display-adapter census and the adapter presence check on a fake sysfs
// tree of 16 GPUs among 30 other PCI functions, with the system's PCI ID database: the
// first census (which loads the database), then many more, and many checks.
//
//   kestrune-bench-census [--rounds N]
//
// Needs nothing but a temp folder. Exits 0 when every target is met, 1 when one is
// missed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "FakeEventLoop.h"
#include "FakePciTree.h"
#include "ManualNotices.h"
#include "ReferenceCensus.h"
#include "platform/linux/pci/DisplayAdapterPresenceCheck.h"
#include "platform/linux/pci/PciDeviceClasses.h"

namespace {

constexpr int kGpus = 16;
// All of these sit on bus 0 as devices 0 to 29, within the 32 device numbers a PCI bus has.
constexpr int kOtherFunctions = 30;
constexpr double kCensusLimitMs = 5.0;
constexpr double kCheckLimitMs = 0.1;
constexpr int kDefaultRounds = 1000;


struct Spread {
  double median, p99, max;
};

// Needs at least one round, since the result indexes the sorted times; main raises smaller values
// to 1.
Spread Measure(int rounds, const std::function<void()>& work) {
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(rounds));
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // For 1000 rounds the median is index 500 and the p99 index 990. A single round gives the same
  // time for all three.
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back()};
}

std::string Address(int bus, int device) {
  char text[16];
  // Address(16, 0) gives "0000:10:00.0": 12 characters and the terminator, within the 16 of the
  // buffer.
  std::snprintf(text, sizeof text, "0000:%02x:%02x.0", bus, device);
  return text;
}

void MakeTree(fakes::FakePciTree& tree) {
  // GPUs start at bus 1, so their addresses cannot collide with the other functions on bus 0.
  for (int gpu = 0; gpu < kGpus; ++gpu) tree.Add({Address(gpu + 1, 0), 0x030000, 0x10de, 0x2484});
  // None of these has the display base class 0x03, so the census must pass over them. The 30
  // functions cycle through the six classes, five of each.
  static constexpr std::uint32_t kOtherClasses[] = {0x060400, 0x0c0330, 0x010601, 0x020000, 0x040300, 0x088000};
  for (int other = 0; other < kOtherFunctions; ++other) {
    tree.Add({Address(0, other), kOtherClasses[other % std::size(kOtherClasses)], 0x8086,
              static_cast<std::uint16_t>(0xa300 + other)});
  }
}

bool Report(const char* what, const Spread& spread, double limitMs) {
  // Only the p99 decides; a single slow round shows in the printed max without missing the target.
  const bool met = spread.p99 <= limitMs;
  std::printf("%-16s median %.4f ms  p99 %.4f ms  max %.4f ms  (target: p99 at most %.1f ms) %s\n", what,
              spread.median, spread.p99, spread.max, limitMs, met ? "met" : "MISSED");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = kDefaultRounds;
  if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::atoi(argv[2]);
  if (argc != 1 && argc != 3) {
    std::fputs("usage: kestrune-bench-census [--rounds N]\n", stderr);
    return 2;
  }
  // atoi gives 0 for text that is no number, which becomes one round here.
  if (rounds < 1) rounds = 1;

  fakes::FakePciTree tree;
  MakeTree(tree);
  platform::linux_backend::PciDeviceClasses classes;

  int count = 0;
  // Timed apart because classes is still fresh; the later rounds reuse the same object and so
  // leave the loading out.
  const Spread first = Measure(1, [&] { count = fakes::TakeCensus(classes).adapterCount; });
  std::printf("first census (loads the ID database): %.3f ms, %d adapters\n", first.median, count);
  // A wrong count ends the run before the long measurement, as timings of a wrong census would
  // mean nothing.
  if (count != kGpus) {
    std::fprintf(stderr, "the census counted %d adapters, not %d\n", count, kGpus);
    return 1;
  }
  bool met = Report("census", Measure(rounds, [&] { fakes::TakeCensus(classes); }), kCensusLimitMs);

  fakes::FakeEventLoop loop;
  ManualNotices notices;
  int changes = 0;
  // The tree stays as it is from here on, so a call of this callback would be a false report.
  platform::linux_backend::DisplayAdapterPresenceCheck check(loop, notices, [&] { ++changes; });
  check.SetEnabled(true);
  // Report stands before && met so that its line is printed even when the census has missed its
  // target.
  met = Report("presence check", Measure(rounds, [&] { check.Check(); }), kCheckLimitMs) && met;
  // A false change fails the run whatever the timings were.
  if (changes != 0) {
    std::fputs("the presence check saw a change where there was none\n", stderr);
    return 1;
  }
  return met ? 0 : 1;
}
