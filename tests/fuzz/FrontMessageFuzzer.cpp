// Bytes of any kind, as a window attached to the service may send them, through the
// frame reader and the service's side of its fronts over the main window with the unit
// tests' doubles. Whatever comes, a decoded message encodes back to the same, nothing
// ends the program (the tray's close is the window's own), and the heartbeat still
// goes out.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FakeProgram.h"
#include "fronts/FrontService.h"
#include "link/Protocol.h"

namespace {

struct Nowhere : fronts::FrontConnections {
  void Send(fronts::FrontId, std::string) override {}
  void Drop(fronts::FrontId, const std::string&) override { dropped = true; }
  bool dropped = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fakes::FakeServices doubles;
  fronts::FrontAnswers answers{doubles.messages};
  Services services = doubles.With({.messages = &answers});
  fakes::FakeWindows windows(services);
  const auto watchdog = doubles.hid.Plug(watchdog::kWatchdogProduct);
  doubles.loop.RunPosted();
  windows.main.Timer1.Fire();

  Nowhere connections;
  fronts::FrontService service({{"MainForm", &windows.main}, {"HID", &windows.chooser}, {"Tool", &windows.tool}},
                               connections,
                               [](const fronts::ControlPlace& place, const controls::UserAction&) {
                                 return place.window == "MainForm" && (place.control == "N6" || place.control == "MainForm");
                               },
                               answers);
  service.Attached(1);
  const std::string hello = fronts::EncodeFrame(fronts::Hello{});
  service.Received(1, std::string_view(hello).substr(fronts::kFrameHeaderBytes));
  fronts::FrameReader reader(fronts::kMaxFrontMessageBytes);
  reader.Feed(bytes);
  while (!connections.dropped) {
    const auto body = reader.Next();
    if (!body) break;
    if (const auto message = fronts::DecodeBody(*body)) {
      const std::string again = fronts::EncodeFrame(*message);
      if (fronts::DecodeBody(std::string_view(again).substr(fronts::kFrameHeaderBytes)) != message) std::abort();
    }
    service.Received(1, *body);
  }
  if (doubles.loop.terminated) std::abort();

  watchdog->writes.clear();
  windows.main.Timer1.Fire();
  if (watchdog->writes.empty()) std::abort();
  return 0;
}
