#pragma once

// The program over test doubles with a class source and stored options that the test
// sets before the windows are made, so that the start-up census sees them.

#include <memory>
#include <string>
#include <vector>

#include "FakeProgram.h"

namespace fakes {

inline constexpr std::uint8_t kDisplayBaseClass = 0x03;

inline platform::ClassGuid GuidOf(std::uint8_t id) {
  platform::ClassGuid guid{};
  guid[0] = id;
  return guid;
}

// The display-adapter class with these adapters, each named "GPU n" at "0000:0n:00.0".
inline FakeDeviceClasses::Class DisplayClass(int adapters) {
  FakeDeviceClasses::Class display{platform::kClassFound, GuidOf(kDisplayBaseClass), "Видеоадаптеры",
                                   std::vector<FakeDeviceClasses::Device>{}};
  for (int n = 1; n <= adapters; ++n) {
    display.devices->push_back({"GPU " + std::to_string(n), "PCI 10de:1b80", "0000:0" + std::to_string(n) + ":00.0"});
  }
  return display;
}

// A machine's other classes around the display adapters.
inline std::vector<FakeDeviceClasses::Class> MachineWith(int adapters) {
  return {{platform::kClassFound, GuidOf(0x01), "Контроллеры запоминающих устройств", std::vector<FakeDeviceClasses::Device>{{"SATA", "", ""}}},
          DisplayClass(adapters),
          {platform::kClassFound, GuidOf(0x0c), "Контроллеры USB", std::vector<FakeDeviceClasses::Device>{{"xHCI", "", ""}}}};
}

struct AdapterWatchFixture : FakeServices {
  // The stored options, as the settings file holds them.
  void Store(const std::string& section, const std::string& value) { settings.values[{section, "CheckboxVal"}] = value; }
  // The watch on, a countdown length chosen and a stored count, as a user leaves them.
  void StoreWatch(int savedCount, int lengthIndex = 0) {
    Store("CH_Card", "1");
    Store("CH_RESTART_ACTION_DEFINITION", std::to_string(lengthIndex));
    Store("Video_card", std::to_string(savedCount));
    Store("Video_card_Date", "01.02.2024");
  }
  void Start() {
    windows = std::make_unique<FakeWindows>(services);
    loop.RunPosted();
  }
  // The machine now has this many adapters, and the system says devices changed.
  void ChangeAdaptersTo(int adapters) {
    deviceClasses.classes = MachineWith(adapters);
    deviceNotices.Raise();
  }
  TMainForm& main() { return windows->main; }
  TTool& tool() { return windows->tool; }
  ProgramState& state() { return windows->state; }

  std::unique_ptr<FakeWindows> windows;
};

}  // namespace fakes
