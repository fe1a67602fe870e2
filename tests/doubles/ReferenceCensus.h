#pragma once

// The display-adapter census walked step for step over a class source, as the main
// window takes it: what a class source is tested and measured against.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SSetupAPI.h"

namespace fakes {

inline constexpr char kDisplayAdapterClass[] = "Видеоадаптеры";

struct CensusTree {
  struct ClassNode {
    std::string text;
    std::vector<std::string> children;
  };
  std::vector<ClassNode> roots;
  int adapterCount = -1;  // every node of the tree, less one
};

inline std::string DeviceName(platform::DeviceInfoSet& set, const platform::DeviceRecord& record) {
  std::string name = set.Property(record, platform::DeviceProperty::FriendlyName);
  if (name.empty()) name = set.Property(record, platform::DeviceProperty::DeviceDescription);
  return name;
}

inline CensusTree TakeCensus(platform::DeviceClasses& classes) {
  struct ClassEntry {
    std::string description;
    platform::ClassGuid guid;
  };
  std::vector<ClassEntry> classList;
  for (std::uint32_t index = 0;; ++index) {
    platform::ClassGuid guid{};
    const int result = classes.ClassAt(index, guid);
    if (result == platform::kClassIndexPastEnd) break;
    if (result == platform::kClassFound) classList.push_back({classes.ClassDescription(guid), guid});
  }
  CensusTree tree;
  int nodes = 0;
  for (const ClassEntry& entry : classList) {
    if (entry.description != kDisplayAdapterClass) continue;
    tree.roots.push_back({entry.description, {}});
    ++nodes;
    auto set = classes.PresentDevices(entry.guid);
    if (!set) continue;
    std::uint32_t member = 0;
    for (platform::DeviceRecord record; set->DeviceAt(member, record); ++member) {
      tree.roots.back().children.push_back(DeviceName(*set, record));
      ++nodes;
    }
    if (member == 0) {
      tree.roots.pop_back();
      --nodes;
    }
    set.reset();
  }
  tree.adapterCount = nodes - 1;
  return tree;
}

}  // namespace fakes
