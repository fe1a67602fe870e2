// Measures the HID side's rescan with 20 HID devices present, on a fake sysfs and DEV
// tree shaped as the kernel's: a rescan that finds the same nodes (what most notices
// bring), and one that finds a device plugged or unplugged.
//
//   kestrune-bench-rescan [--rounds N]
//
// Needs nothing but a temp folder. Exits 0 when every target is met, 1 when one is
// missed.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ManualNotices.h"
#include "ReportDescriptor.h"
#include "SysfsTree.h"
#include "platform/linux/hid/HidrawController.h"
#include "platform/linux/loop/SdEventLoop.h"

namespace {
namespace fs = std::filesystem;

constexpr unsigned kHidDevices = 20;
constexpr double kRescanLimitMs = 2.0;
constexpr int kDefaultRounds = 1000;
constexpr char kWatchdog[] = "HID KESTRUNE";

struct Spread {
  double median, p99, max;
};

// Times work in each round; prepare runs before it, outside the measured time.
Spread Measure(int rounds, const std::function<void(int round)>& prepare, const std::function<void()>& work) {
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(rounds));
  for (int round = 0; round < rounds; ++round) {
    prepare(round);
    const auto start = std::chrono::steady_clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back()};
}

bool Report(const char* what, const Spread& spread) {
  const bool met = spread.max <= kRescanLimitMs;
  std::printf("  %-32s median %.3f ms, p99 %.3f ms, max %.3f ms   target max <= %.1f ms   %s\n", what, spread.median,
              spread.p99, spread.max, kRescanLimitMs, met ? "met" : "MISSED");
  return met;
}

// A temp tree with the environment pointing the program's roots at it.
class Tree {
 public:
  Tree() {
    char pattern[] = "/tmp/kestrune-bench-rescan-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    roots_ = {root_ / "sys", root_ / "dev", root_ / "nodes"};
    for (const fs::path& folder : {roots_.sys, roots_.dev, roots_.mount}) fs::create_directories(folder);
    emulator::CreateSharedTree(roots_);
    setenv("KESTRUNE_SYSFS_ROOT", roots_.sys.c_str(), 1);
    setenv("KESTRUNE_DEV_ROOT", roots_.dev.c_str(), 1);
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  void Plug(unsigned minor, const emulator::DeviceSpec& spec) {
    const emulator::DevicePlace place{minor, ++sequence_};
    emulator::CreateDeviceTree(roots_, place, spec,
                               emulator::VendorReportDescriptor(spec.inputDataLength, spec.outputReportLength,
                                                                spec.reportIds));
    std::ofstream(roots_.mount / place.Node()).flush();
    emulator::CreateDeviceNode(roots_, place);
    places_.push_back({place, spec});
  }
  void Unplug(unsigned minor) {
    const auto it = std::find_if(places_.begin(), places_.end(), [minor](const auto& p) { return p.first.minor == minor; });
    emulator::RemoveDeviceNode(roots_, it->first);
    emulator::RemoveDeviceTree(roots_, it->first, it->second);
    places_.erase(it);
  }

 private:
  fs::path root_;
  emulator::TreeRoots roots_;
  unsigned sequence_ = 0;
  std::vector<std::pair<emulator::DevicePlace, emulator::DeviceSpec>> places_;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = kDefaultRounds;
  if (argc == 3 && std::string(argv[1]) == "--rounds" && std::atoi(argv[2]) > 0) {
    rounds = std::atoi(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: kestrune-bench-rescan [--rounds N]\n");
    return 2;
  }
  try {
    Tree tree;
    // One watchdog among keyboards, mice and other vendors' devices.
    for (unsigned minor = 0; minor < kHidDevices; ++minor) {
      emulator::DeviceSpec spec;
      if (minor != 0) spec.product = "Input Device " + std::to_string(minor);
      spec.firmware = false;
      tree.Plug(minor, spec);
    }
    platform::linux_backend::SdEventLoop loop;
    ManualNotices notices;
    platform::linux_backend::HidrawController controller(loop, notices, kWatchdog);
    int changes = 0;
    controller.OnDeviceChange = [&changes] { ++changes; };
    controller.Start();
    loop.RunPending();
    if (changes != 1) throw std::runtime_error("the first scan raised no device change");

    std::printf("rescans with %u HID devices, %d rounds:\n", kHidDevices, rounds);
    bool met = Report("same nodes", Measure(rounds, [](int) {}, [&] { notices.Raise(); }));
    emulator::DeviceSpec extra;
    extra.product = "Input Device " + std::to_string(kHidDevices);
    extra.firmware = false;
    const int changesBefore = changes;
    // Every other round a device comes, and in the next it goes, the tree changed
    // before the notice as the kernel changes it.
    met &= Report("a device came or went", Measure(
                                               rounds,
                                               [&](int round) {
                                                 if (round % 2 == 0) {
                                                   tree.Plug(kHidDevices, extra);
                                                 } else {
                                                   tree.Unplug(kHidDevices);
                                                 }
                                               },
                                               [&] { notices.Raise(); }));
    if (changes - changesBefore != rounds) throw std::runtime_error("a plug or unplug raised no device change");
    std::printf("\n%s\n", met ? "all targets met" : "targets NOT met");
    return met ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrune-bench-rescan: %s\n", error.what());
    return 2;
  }
}
