// What the HID side reads from sysfs and inotify, of any content: class entry names,
// a HID device's uevent text, the value of a root variable, and a buffer of inotify
// events as a read may fill it, truncated anywhere.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/linux/hid/DeviceChangeMonitor.h"
#include "platform/linux/hid/HidrawNodes.h"
#include "platform/linux/pci/SysfsPaths.h"

namespace backend = platform::linux_backend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto number = backend::HidrawNodeNumber(text)) {
    // Only "hidraw" and digits name a node.
    if (!text.starts_with("hidraw") || text.size() == 6) std::abort();
    for (const char c : text.substr(6)) {
      if (c < '0' || c > '9') std::abort();
    }
  }

  const std::string name = backend::HidNameInUevent(text);
  if (name.find('\n') != std::string::npos || (!name.empty() && text.find("HID_NAME=" + name) == std::string::npos)) {
    std::abort();
  }

  const std::string value(text.substr(0, text.find('\0')));
  if (!backend::RootFromValue(value.c_str(), "/sys").is_absolute()) std::abort();

  // A copy of exactly the input's size, so that a read beyond it is caught.
  char* events = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(events, data, size);
  backend::HasEntryEvent(events, size, "hidraw");
  std::free(events);
  return 0;
}
