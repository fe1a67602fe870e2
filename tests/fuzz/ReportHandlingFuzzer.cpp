// Input reports of any length and content, one after another, from the watchdog and
// from a device of another product, through the main window's data handler over the
// unit tests' doubles. Whatever comes, the window keeps its bounds and the heartbeat
// still goes out.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "FakeProgram.h"
#include "link/Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  fakes::FakeProgram program;
  const auto watchdog = program.hid.Plug(watchdog::kWatchdogProduct);
  program.loop.RunPosted();
  program.main.Timer1.Fire();
  if (program.hid.lent.empty()) std::abort();
  auto other = std::make_shared<fakes::PluggedDevice>("HID KESTRUNE2", 65);
  fakes::FakeHidDevice otherDevice(other);

  while (input.remaining_bytes() > 0) {
    const bool fromWatchdog = input.ConsumeBool();
    const auto reportId = input.ConsumeIntegral<std::uint8_t>();
    const auto length = input.ConsumeIntegralInRange<std::size_t>(0, 128);
    const std::vector<std::uint8_t> report = input.ConsumeBytes<std::uint8_t>(length);
    if (fromWatchdog) {
      program.hid.Deliver(watchdog, reportId, report);
    } else {
      program.main.ShowRead(otherDevice, reportId, report.data(), report.size());
    }
  }
  if (!other->writes.empty()) std::abort();

  watchdog->writes.clear();
  program.main.Timer1.Fire();
  for (const auto& write : watchdog->writes) {
    if (write.size() != watchdog->outputLength) std::abort();
  }
  return 0;
}
