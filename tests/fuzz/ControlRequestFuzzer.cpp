// A request line of any bytes, as a client of the control socket may send it, through
// the request parser and the commands over the main window with the unit tests'
// doubles. Whatever comes, the reply can be read, the words a line gives come back
// through their encoding, only "quit" ends the program, and the heartbeat still goes out.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FakeProgram.h"
#include "commands/InstanceCommands.h"
#include "link/Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > instance_control::kMaxRequestBytes) return 0;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  fakes::FakeServices doubles;
  instance_control::CommandAnswers answers{doubles.messages};
  Services services = doubles.With({.messages = &answers});
  fakes::FakeWindows windows(services);
  const auto watchdog = doubles.hid.Plug(watchdog::kWatchdogProduct);
  doubles.loop.RunPosted();
  windows.main.Timer1.Fire();

  const auto words = instance_control::DecodeRequest(line);
  if (words) {
    const std::string encoded = instance_control::EncodeRequest(*words);
    if (instance_control::DecodeRequest(std::string_view(encoded).substr(0, encoded.size() - 1)) != words) std::abort();
  }
  instance_control::InstanceCommands commands(windows.forms, answers);
  const instance_control::Reply reply = commands.Run(line);
  if (instance_control::DecodeReply(instance_control::EncodeReply(reply)) != reply) std::abort();
  const bool quit = words && *words == std::vector<std::string>{"quit"};
  if (doubles.loop.terminated != quit) std::abort();
  if (doubles.loop.terminated) return 0;

  watchdog->writes.clear();
  windows.main.Timer1.Fire();
  if (watchdog->writes.empty()) std::abort();
  return 0;
}
