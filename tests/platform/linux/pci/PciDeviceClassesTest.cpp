/*
 * Tests how PCI base classes become a table of identified, described classes, and how the display
 * functions in a fake PCI tree become the list of present adapters. Most tests fill the tree,
 * build a PciDeviceClasses on a small ID file written for the test, and take a census through it,
 * which walks the classes and their devices into named nodes. The tree must be in its final state
 * before a census, since a census shows the tree of that moment, while a set already taken keeps
 * what it held. Names go through a memo that asks for each vendor and device pair once.
 */
#include "platform/linux/pci/PciDeviceClasses.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AccessAsNobody.h"
#include "FakePciTree.h"
#include "ReferenceCensus.h"

namespace {

using fakes::CensusTree;
using fakes::FakePciTree;
using platform::ClassGuid;
using platform::DeviceProperty;
using platform::linux_backend::PciClassGuid;
using platform::linux_backend::PciDeviceClasses;
using platform::linux_backend::PciIdSource;
using platform::linux_backend::PciNameMemo;
using Config = FakePciTree::Config;

// A database of its own: the machine's may know any ID, and udev's is not asked.
constexpr char kIdFile[] =
    "# vendors, with their devices after a tab\n"
    "10de  NVIDIA Corporation\n"
    "\t1b80  GP104 [GeForce GTX 1080]\n"
    "\t1b81  GP104 [GeForce GTX 1070]\n"
    "8086  Intel Corporation\n"
    "\t1533  I210 Gigabit Network Connection\n";

// The vendor's line and the device's line of kIdFile joined by a space; this one is 10de:1b80,
// which the fake gives a function added by address alone.
constexpr char kGtx1080[] = "NVIDIA Corporation GP104 [GeForce GTX 1080]";
constexpr char kGtx1070[] = "NVIDIA Corporation GP104 [GeForce GTX 1070]";

// Walks the table from index 0 until it says past the end, the only way out of the loop. An
// unexpected result is noted as a failure and the walk goes on; gtest's ASSERT macros cannot be
// used in a function that returns a value.
std::vector<ClassGuid> AllClasses(PciDeviceClasses& classes) {
  std::vector<ClassGuid> guids;
  for (std::uint32_t index = 0;; ++index) {
    ClassGuid guid{};
    const int result = classes.ClassAt(index, guid);
    if (result == platform::kClassIndexPastEnd) break;
    EXPECT_EQ(result, platform::kClassFound) << "index " << index;
    guids.push_back(guid);
  }
  return guids;
}

TEST(PciClassTableTest, EveryBaseClassHasItsOwnIdentifierAndDescription) {
  FakePciTree tree;
  PciDeviceClasses classes;
  const std::vector<ClassGuid> guids = AllClasses(classes);
  // 0x00 to 0x13, the coprocessors and the unassigned class.
  ASSERT_EQ(guids.size(), 22u);
  // A set drops duplicates, so equal sizes mean that no identifier occurs twice. The descriptions
  // are checked in the same way.
  EXPECT_EQ(std::set<ClassGuid>(guids.begin(), guids.end()).size(), guids.size());
  std::set<std::string> descriptions;
  for (const ClassGuid& guid : guids) descriptions.insert(classes.ClassDescription(guid));
  EXPECT_EQ(descriptions.size(), guids.size());
  EXPECT_FALSE(descriptions.contains(""));
  EXPECT_EQ(std::count(descriptions.begin(), descriptions.end(), fakes::kDisplayAdapterClass), 1);
}

TEST(PciClassTableTest, IdentifiersStayTheSameFromRunToRun) {
  FakePciTree tree;
  PciDeviceClasses classes;
  // Written out, so that a change to how identifiers are made shows here.
  const ClassGuid display = {0x6b, 0x65, 0x73, 0x74, 0x72, 0x75, 0x6e, 0x65,
                             0x2d, 0x70, 0x63, 0x69, 0x00, 0x00, 0x00, 0x03};
  EXPECT_EQ(PciClassGuid(0x03), display);
  EXPECT_EQ(classes.ClassDescription(display), "Видеоадаптеры");
  ClassGuid atThree{};
  // The table begins with base class 0x00 and counts up, so index 3 is base class 0x03.
  ASSERT_EQ(classes.ClassAt(3, atThree), platform::kClassFound);
  EXPECT_EQ(atThree, display);
  PciDeviceClasses another;
  EXPECT_EQ(AllClasses(another), AllClasses(classes));
}

TEST(PciClassTableTest, IndexesPastTheTableAndUnknownIdentifiersGiveNothing) {
  FakePciTree tree;
  PciDeviceClasses classes;
  // With 22 entries, 22 is the first index past the end; the largest value would show a bound that
  // overflows.
  for (const std::uint32_t index : {22u, 23u, 255u, 0xFFFFFFFFu}) {
    ClassGuid guid{};
    EXPECT_EQ(classes.ClassAt(index, guid), platform::kClassIndexPastEnd) << index;
  }
  ClassGuid unknown = PciClassGuid(0x03);
  // One bit away from a real identifier: the whole of it has to match, not just the part that
  // tells the classes apart.
  unknown[0] ^= 1;
  EXPECT_EQ(classes.ClassDescription(unknown), "");
  EXPECT_EQ(classes.PresentDevices(unknown), nullptr);
  // 0x14 follows the last numbered class of the table. An identifier can still be made for it, but
  // the table does not know it.
  EXPECT_EQ(classes.ClassDescription(PciClassGuid(0x14)), "");
}

struct CensusCase {
  std::string name;
  std::vector<FakePciTree::Function> functions;
  std::vector<std::string> adapters;  // the names under the one class node
  // -1 when the census has no display class node at all, 0 when the node is there with nothing
  // under it.
  int adapterCount;
};

// None of these has base class 0x03. The last one has a name in kIdFile, so it is its class that
// must keep it out of the list, not a missing name.
std::vector<FakePciTree::Function> OtherDevices() {
  return {{"0000:00:00.0", 0x060000, 0x8086, 0x3e30},
          {"0000:00:14.0", 0x0c0330, 0x8086, 0xa36d},
          {"0000:00:17.0", 0x010601, 0x8086, 0xa352},
          {"0000:03:00.0", 0x020000, 0x8086, 0x1533}};
}

// Puts the adapters after the other devices in the order given, which need not be the order of
// their addresses.
std::vector<FakePciTree::Function> With(std::vector<FakePciTree::Function> gpus) {
  std::vector<FakePciTree::Function> functions = OtherDevices();
  functions.insert(functions.end(), gpus.begin(), gpus.end());
  return functions;
}

class PciCensusTest : public ::testing::TestWithParam<CensusCase> {
 protected:
  // Makes a new PciDeviceClasses at each call, so no name remembered from an earlier census can
  // help. Tests about what lasts between censuses hold an object of their own instead.
  CensusTree Census() {
    PciDeviceClasses classes(PciIdSource{tree.WriteIdFile(kIdFile), false});
    return fakes::TakeCensus(classes);
  }
  FakePciTree tree;
};

TEST_P(PciCensusTest, CountsThePresentDisplayFunctions) {
  const CensusCase& c = GetParam();
  for (const auto& function : c.functions) tree.Add(function);
  const CensusTree census = Census();
  EXPECT_EQ(census.adapterCount, c.adapterCount);
  // Without a present adapter there is no class node, so the checks on the first root must not be
  // reached.
  if (c.adapterCount < 0) {
    EXPECT_TRUE(census.roots.empty());
    return;
  }
  ASSERT_EQ(census.roots.size(), 1u);
  EXPECT_EQ(census.roots[0].text, "Видеоадаптеры");
  EXPECT_EQ(census.roots[0].children, c.adapters);
}

// ListedByAddress adds 0a:00.0, 02:00.0 and 01:00.0 and expects them as 01, 02, 0a: two of device
// 1b80, then the 1b81. For names, an unknown vendor gives "PCI 1002:67df", while a known vendor
// with an unknown device gives the vendor's name followed by "PCI 10de:2684". An adapter that
// reads all ones is left out, and if it was the only one the class goes with it.
INSTANTIATE_TEST_SUITE_P(
    Trees, PciCensusTest,
    ::testing::Values(
        CensusCase{"OneAdapter", With({{"0000:01:00.0"}}), {kGtx1080}, 1},
        CensusCase{"SecondWithoutDatabaseName",
                   With({{"0000:01:00.0"}, {"0000:02:00.0", 0x030000, 0x1002, 0x67df}}),
                   {kGtx1080, "PCI 1002:67df"},
                   2},
        CensusCase{"VendorKnownDeviceNot", With({{"0000:01:00.0", 0x030000, 0x10de, 0x2684}}),
                   {"NVIDIA Corporation PCI 10de:2684"}, 1},
        CensusCase{"ListedByAddress",
                   With({{"0000:0a:00.0", 0x030000, 0x10de, 0x1b81}, {"0000:02:00.0"}, {"0000:01:00.0", 0x030200}}),
                   {kGtx1080, kGtx1080, kGtx1070},
                   3},
        CensusCase{"OneFallenOffTheBus",
                   With({{"0000:01:00.0"}, {"0000:02:00.0", 0x030000, 0x10de, 0x1b81, Config::kAllOnes}}),
                   {kGtx1080},
                   1},
        CensusCase{"OnlyAdapterFallenOffTheBus", With({{"0000:01:00.0", 0x030000, 0x10de, 0x1b80, Config::kAllOnes}}),
                   {}, -1},
        CensusCase{"NoDisplayFunction", OtherDevices(), {}, -1},
        CensusCase{"NoPciFunctionAtAll", {}, {}, -1}),
    [](const auto& info) { return info.param.name; });

// Only a read that gives all ones says that an adapter is gone; a read that fails says nothing, so
// the adapter stays in the list.
TEST_F(PciCensusTest, ConfigurationThatCannotBeReadCountsAsPresent) {
  tree.Add({"0000:01:00.0", 0x030000, 0x10de, 0x1b80, Config::kUnreadable});
  // Root may read a file whatever its mode, so the census has to run with the access of nobody for
  // the file to be unreadable at all.
  AccessAsNobody nobody;
  if (!nobody.Binds()) GTEST_SKIP() << "root without CAP_SETUID cannot read as nobody";
  const CensusTree census = Census();
  EXPECT_EQ(census.adapterCount, 1);
}

// A GPU asleep is present: the census does not wake it to see so. (The fake reads all
// ones, which a read of a real one in D3cold would not: so no read was made.)
TEST_F(PciCensusTest, AnAdapterAsleepIsPresentWithoutALook) {
  tree.Add({"0000:01:00.0"});
  tree.Add({"0000:02:00.0", 0x030000, 0x10de, 0x1b81, Config::kAllOnes});
  tree.SetRuntimeStatus("0000:01:00.0", "active");
  tree.SetRuntimeStatus("0000:02:00.0", "suspended");
  // at() throws when the census has no class node, which fails the test, where [] would be
  // undefined behaviour.
  EXPECT_EQ(Census().roots.at(0).children, (std::vector<std::string>{kGtx1080, kGtx1070}));
}

TEST_F(PciCensusTest, WithoutTheDevicesFolderTheSetIsNotAvailable) {
  // remove() deletes a folder only when it is empty, so no function may be added before it.
  std::filesystem::remove(tree.Devices());
  const CensusTree census = Census();
  // Not the same as a tree without adapters: the class node stays, with a count of 0 and not -1.
  ASSERT_EQ(census.roots.size(), 1u);
  EXPECT_TRUE(census.roots[0].children.empty());
  EXPECT_EQ(census.adapterCount, 0);
}

TEST_F(PciCensusTest, WithoutAnIdFileDevicesAreNamedByTheirIds) {
  tree.Add({"0000:01:00.0"});
  // The path leads to no file and the second member keeps udev's database out, which leaves only
  // the two IDs, in hexadecimal, to build a name from.
  PciDeviceClasses classes(PciIdSource{tree.Sys() / "no-such.ids", false});
  EXPECT_EQ(fakes::TakeCensus(classes).roots.at(0).children, std::vector<std::string>{"PCI 10de:1b80"});
}

TEST_F(PciCensusTest, EachDeviceHasItsTextsAndASetKeepsWhatItTook) {
  tree.Add({"0000:01:00.0"});
  tree.Add({"0000:02:00.0", 0x030000, 0x1002, 0x67df});
  PciDeviceClasses classes(PciIdSource{tree.WriteIdFile(kIdFile), false});
  auto set = classes.PresentDevices(PciClassGuid(0x03));
  ASSERT_NE(set, nullptr);
  // Comes after the set was taken: both devices must still be found in it, the removed one with
  // all its texts.
  tree.Remove("0000:01:00.0");
  struct Expected {
    std::string friendlyName, description, location;
  };
  // A device the ID file does not know has an empty friendly name; the census then shows its
  // description, "PCI 1002:67df".
  const std::vector<Expected> expected = {{kGtx1080, "PCI 10de:1b80", "0000:01:00.0"},
                                          {"", "PCI 1002:67df", "0000:02:00.0"}};
  platform::DeviceRecord record;
  for (std::uint32_t member = 0; member < expected.size(); ++member) {
    ASSERT_TRUE(set->DeviceAt(member, record));
    EXPECT_EQ(record.classGuid, PciClassGuid(0x03));
    EXPECT_EQ(set->Property(record, DeviceProperty::FriendlyName), expected[member].friendlyName);
    EXPECT_EQ(set->Property(record, DeviceProperty::DeviceDescription), expected[member].description);
    EXPECT_EQ(set->Property(record, DeviceProperty::LocationInformation), expected[member].location);
  }
  // The set has members 0 and 1, so 2 is the first index to be refused.
  EXPECT_FALSE(set->DeviceAt(2, record));
  // A record from elsewhere names nothing in this set.
  platform::DeviceRecord foreign{PciClassGuid(0x02), 0};
  EXPECT_EQ(set->Property(foreign, DeviceProperty::DeviceDescription), "");
  // The next census sees the removal.
  EXPECT_EQ(fakes::TakeCensus(classes).adapterCount, 1);
}

// A flapping GPU brings a census at every notice: its name is asked once, also when
// the database knows nothing of it (where the lookups that fail leak in libpci).
TEST(PciNameMemoTest, AsksEachVendorAndDeviceOnceForTheProgramsLife) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> asked;
  PciNameMemo memo([&](std::uint16_t vendorId, std::uint16_t deviceId) {
    asked.emplace_back(vendorId, deviceId);
    // The number is written in decimal: 0x1b80 gives "GPU 7040".
    return vendorId == 0x10de ? "GPU " + std::to_string(deviceId) : std::string();
  });
  for (int census = 0; census < 3; ++census) {
    EXPECT_EQ(memo.Name(0x10de, 0x1b80), "GPU 7040");
    EXPECT_EQ(memo.Name(0x10de, 0x1b81), "GPU 7041");
    // An empty answer has to be remembered like any other. The device ID is that of the first line
    // under another vendor, so a memo kept by device alone would give "GPU 7040" here.
    EXPECT_EQ(memo.Name(0x1002, 0x1b80), "") << "unknown, and kept so";
  }
  // Nine calls over three rounds lead to three questions, in the order of first use.
  EXPECT_EQ(asked, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x10de, 0x1b80}, {0x10de, 0x1b81},
                                                                          {0x1002, 0x1b80}}));
}

TEST_F(PciCensusTest, NamesStayTheSameFromCensusToCensus) {
  tree.Add({"0000:01:00.0"});
  tree.Add({"0000:02:00.0", 0x030000, 0x1002, 0x67df});
  // One object for all rounds, so that the later censuses work with what the first one left
  // behind.
  PciDeviceClasses classes(PciIdSource{tree.WriteIdFile(kIdFile), false});
  const std::vector<std::string> expected{kGtx1080, "PCI 1002:67df"};
  for (int census = 0; census < 3; ++census) {
    EXPECT_EQ(fakes::TakeCensus(classes).roots.at(0).children, expected) << "census " << census;
    tree.Drop("0000:02:00.0");
    // Taken for its effect only: the classes see the tree without the adapter before it is added
    // again, as with a device that comes and goes.
    fakes::TakeCensus(classes);
    tree.Remove("0000:02:00.0");
    tree.Add({"0000:02:00.0", 0x030000, 0x1002, 0x67df});
  }
}

}  // namespace
