// The display-adapter census through the main window, over a class source of the
// test's own; the drop that opens the countdown; the enabling of the store button and
// the watch options.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AdapterWatchFixture.h"

namespace {

using fakes::DisplayClass;
using fakes::FakeDeviceClasses;
using fakes::GuidOf;
using Node = controls::TreeView::Node;
using Classes = std::vector<FakeDeviceClasses::Class>;

// Builds the tree node expected for one display class, with the adapter names as leaves. An empty
// list still gives the class node, which is the expected result when the class is found but its
// device set can't be had.
Node ClassNode(std::vector<std::string> children) {
  Node node{"Видеоадаптеры", {}};
  for (auto& child : children) node.children.push_back({std::move(child), {}});
  return node;
}

// One census: the classes the fake source lists, the tree they must give and the count. The count
// is the number of tree nodes, class nodes included, less one. One class with one adapter gives 2
// - 1 = 1, a lone class node gives 0, and an empty tree gives -1, so -1 means that no display
// class was shown.
struct CensusCase {
  const char* name;
  Classes classes;
  std::vector<Node> tree;
  int count;
};

// GoogleTest finds this overload by argument-dependent lookup and names the case in a failure
// instead of dumping the struct's bytes.
void PrintTo(const CensusCase& c, std::ostream* out) { *out << c.name; }

class CensusTest : public ::testing::TestWithParam<CensusCase>, protected fakes::AdapterWatchFixture {};

// Runs the same case twice, once through the start and once through a notice, with a one-adapter
// machine in between. The case with no class at all therefore goes from -1 to 1 and back to -1,
// which shows that neither old nodes nor the old count survive a census.
TEST_P(CensusTest, TreeCountAndTextAtStartAndAfterANotice) {
  const CensusCase& c = GetParam();
  // The source has to be filled before Start(), because the first census is taken there.
  deviceClasses.classes = c.classes;
  Start();
  EXPECT_EQ(main().DeviceTreeView.Roots(), c.tree);
  EXPECT_TRUE(main().DeviceTreeView.Expanded());
  EXPECT_EQ(main().AdapterCount, c.count);
  EXPECT_EQ(main().StaticText1.Caption(), "Найдено " + std::to_string(c.count));

  // Every notice takes the census afresh on an emptied tree.
  deviceClasses.classes = fakes::MachineWith(1);
  deviceNotices.Raise();
  EXPECT_EQ(main().DeviceTreeView.Roots(), std::vector<Node>{ClassNode({"GPU 1"})});
  EXPECT_EQ(main().AdapterCount, 1);
  deviceClasses.classes = c.classes;
  deviceNotices.Raise();
  EXPECT_EQ(main().DeviceTreeView.Roots(), c.tree);
  EXPECT_TRUE(main().DeviceTreeView.Expanded());
  EXPECT_EQ(main().StaticText1.Caption(), "Найдено " + std::to_string(c.count));
}

// A class that matches by its description. The two kinds of missing devices differ: nullopt means
// the device set can't be had and leaves a bare class node, while an empty list means no device is
// present and leaves the class out of the tree. The id can vary because the description decides
// the match, not the identifier.
FakeDeviceClasses::Class Display(std::optional<std::vector<FakeDeviceClasses::Device>> devices,
                                 std::uint8_t id = fakes::kDisplayBaseClass) {
  return {platform::kClassFound, GuidOf(id), "Видеоадаптеры", std::move(devices)};
}

// The cases fix the matching rule from both sides: GuidOf(3) under an English or empty description
// is not counted, while identifier 0x30 under the Russian one is. An adapter without a name is
// shown by its second text, or as an empty node that still counts. The two-class case traces the
// count: 2 class nodes and 3 adapters are 5 nodes, less one is 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, CensusTest,
    ::testing::Values(
        CensusCase{"OneAdapter", fakes::MachineWith(1), {ClassNode({"GPU 1"})}, 1},
        CensusCase{"TwoOneNamedByItsDescription",
                   {Display(std::vector<FakeDeviceClasses::Device>{{"NVIDIA GeForce GTX 1080", "PCI 10de:1b80", ""},
                                                                  {"", "PCI 1002:67df", ""}})},
                   {ClassNode({"NVIDIA GeForce GTX 1080", "PCI 1002:67df"})},
                   2},
        CensusCase{"AdapterWithoutAnyNameIsCounted",
                   {Display(std::vector<FakeDeviceClasses::Device>{{"", "", ""}})},
                   {ClassNode({""})},
                   1},
        CensusCase{"DescriptionsInAnotherLanguage",
                   {{platform::kClassFound, GuidOf(3), "Display adapters", std::vector<FakeDeviceClasses::Device>{{"GPU", "", ""}}}},
                   {},
                   -1},
        CensusCase{"NoClassAtAll", {}, {}, -1},
        CensusCase{"DisplayClassWithoutPresentDevice", {Display(std::vector<FakeDeviceClasses::Device>{})}, {}, -1},
        CensusCase{"DeviceSetNotAvailable", {Display(std::nullopt)}, {ClassNode({})}, 0},
        CensusCase{"UnreadableDescriptionNeverMatches",
                   {{platform::kClassFound, GuidOf(3), "", std::vector<FakeDeviceClasses::Device>{{"GPU", "", ""}}}},
                   {},
                   -1},
        CensusCase{"IndexWithoutAValidClassIsSkipped",
                   {{5, GuidOf(9), "Видеоадаптеры", std::vector<FakeDeviceClasses::Device>{{"ghost", "", ""}}},
                    DisplayClass(1)},
                   {ClassNode({"GPU 1"})},
                   1},
        CensusCase{"TwoDisplayClassesCountTheirNodesLessOne",
                   {DisplayClass(2), Display(std::vector<FakeDeviceClasses::Device>{{"iGPU", "", ""}}, 0x30)},
                   {ClassNode({"GPU 1", "GPU 2"}), ClassNode({"iGPU"})},
                   4}),
    [](const auto& info) { return std::string(info.param.name); });

class AdapterWatchTest : public ::testing::Test, protected fakes::AdapterWatchFixture {};

// Index 1 is made invalid and the first class is repeated at the end. The list must step over the
// invalid index rather than stop there, and must keep the repeated class as an entry of its own.
TEST_F(AdapterWatchTest, TheClassListHoldsEveryValidIndexInOrderWithItsOwnIdentifier) {
  deviceClasses.classes = fakes::MachineWith(2);
  // Any status other than kClassFound marks the index as invalid. Placed second, it has valid
  // classes after it that a loop ending too early would lose.
  deviceClasses.classes.insert(deviceClasses.classes.begin() + 1, {7, GuidOf(0x42), "skipped", {}});
  deviceClasses.classes.push_back(deviceClasses.classes.front());
  Start();
  std::vector<std::string> descriptions;
  std::vector<platform::ClassGuid> guids;
  // The identifiers are read only once the list is complete, so entries that shared one identifier
  // object would all show the last value and fail the comparison.
  for (const auto& entry : main().DeviceClassList) {
    descriptions.push_back(entry.description);
    guids.push_back(*entry.guid);
  }
  EXPECT_EQ(descriptions, (std::vector<std::string>{"Контроллеры запоминающих устройств", "Видеоадаптеры",
                                                    "Контроллеры USB", "Контроллеры запоминающих устройств"}));
  EXPECT_EQ(guids, (std::vector<platform::ClassGuid>{GuidOf(0x01), GuidOf(0x03), GuidOf(0x0c), GuidOf(0x01)}));
}

TEST_F(AdapterWatchTest, OnlyADevNodesNoticeTakesACensus) {
  deviceClasses.classes = fakes::MachineWith(2);
  Start();
  // The source changes before the other notices arrive, so a census wrongly taken for one of them
  // would show 1 instead of 2.
  deviceClasses.classes = fakes::MachineWith(1);
  for (const unsigned other : {0u, 1u, 0x8000u, 0x8004u}) main().WMDeviceChange(other);
  EXPECT_EQ(main().AdapterCount, 2);
  EXPECT_EQ(main().StaticText1.Caption(), "Найдено 2");
  main().WMDeviceChange(platform::kDevNodesChanged);
  EXPECT_EQ(main().AdapterCount, 1);
}

TEST_F(AdapterWatchTest, TheCensusRemembersEachAdaptersPlaceForTheRebootsReason) {
  deviceClasses.classes = fakes::MachineWith(3);
  Start();
  // Each adapter is kept as a name with its place, in census order. Both lists start out equal
  // because the first census has nothing fuller to be compared with.
  const std::vector<DisplayAdapter> three{{"GPU 1", "0000:01:00.0"}, {"GPU 2", "0000:02:00.0"}, {"GPU 3", "0000:03:00.0"}};
  EXPECT_EQ(state().CensusAdapters, three);
  EXPECT_EQ(state().ReferenceAdapters, three);
  // A drop keeps the fuller census as the reference; storing the count replaces it.
  ChangeAdaptersTo(1);
  EXPECT_EQ(state().CensusAdapters, (std::vector<DisplayAdapter>{{"GPU 1", "0000:01:00.0"}}));
  EXPECT_EQ(state().ReferenceAdapters, three);
  // No watch is stored in this test, so the drop does not offer the button. It is enabled by hand
  // to let the click store the count and bring the reference down to the one adapter left.
  main().BitBtn5.SetEnabled(true);
  main().BitBtn5.UserClick();
  EXPECT_EQ(state().ReferenceAdapters, state().CensusAdapters);
}

// ---- the drop trigger

struct DropCase {
  const char* name;
  // The stored count. With 0 or -1 there is nothing to compare a drop with, so neither the button
  // nor the countdown reacts.
  int saved;
  bool watch;
  int lengthIndex;  // outside 0 to 8: no selection
  // The adapters at the start and after the notice. The trigger needs a change between these two:
  // going from 1 to 1 does nothing even though 2 are stored.
  int from, to;
  // The two results are separate: a rise from 2 to 3 offers to store the new count, but only a
  // fall also opens the countdown.
  bool storeOffered, countdown;
};

void PrintTo(const DropCase& c, std::ostream* out) { *out << c.name; }

class DropTest : public ::testing::TestWithParam<DropCase>, protected fakes::AdapterWatchFixture {};

TEST_P(DropTest, ChangeOfTheCount) {
  const DropCase& c = GetParam();
  StoreWatch(c.saved, c.lengthIndex);
  // StoreWatch leaves the watch stored as on, so the off case has to overwrite that setting
  // afterwards.
  if (!c.watch) Store("CH_Card", "0");
  deviceClasses.classes = fakes::MachineWith(c.from);
  Start();
  main().BitBtn5.SetEnabled(false);  // whatever the start-up rule made of it
  ChangeAdaptersTo(c.to);
  EXPECT_EQ(main().BitBtn5.Enabled(), c.storeOffered);
  // A drop while the program runs opens the window at once and leaves the pending flag at 1. At
  // start-up the order is different: the flag is raised first, and the scheduler's tick opens the
  // window and clears it.
  EXPECT_EQ(state().Flags.CountdownPending, c.countdown ? 1 : 0);
  EXPECT_EQ(tool().Tool.Visible(), c.countdown);
  EXPECT_EQ(main().StaticText1.Caption(), "Найдено " + std::to_string(c.to));
}

// In each case that does nothing, one condition is taken away from the 2 to 1 drop that does start
// the countdown: the change itself, the length, the stored count or the watch. Index 9 is just
// past the last valid length, 8.
INSTANTIATE_TEST_SUITE_P(Cases, DropTest,
                         ::testing::Values(DropCase{"TwoToThreeOffersToStoreOnly", 2, true, 0, 2, 3, true, false},
                                           DropCase{"TwoToOneOffersAndStartsTheCountdown", 2, true, 0, 2, 1, true, true},
                                           DropCase{"ThreeToOneAlsoBelowTheStoredCount", 2, true, 3, 3, 1, true, true},
                                           DropCase{"UnchangedCountDoesNothing", 2, true, 0, 1, 1, false, false},
                                           DropCase{"NoLengthChosenDoesNothing", 2, true, 9, 2, 1, false, false},
                                           DropCase{"NothingStoredDoesNothing", 0, true, 0, 2, 1, false, false},
                                           DropCase{"NegativeStoredCountDoesNothing", -1, true, 0, 2, 1, false, false},
                                           DropCase{"WatchOffDoesNothing", 2, false, 0, 2, 1, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the start-up rules

struct StartCase {
  const char* name;
  bool watch, checkAtStart;
  // Start-up compares the present count with the stored one, not with an earlier census. That is
  // why 0 stored against 1 present offers the button here, while a drop with 0 stored does not.
  int saved, present, lengthIndex;
  // The button needs the watch on and a count that differs either way. The countdown needs in
  // addition fewer adapters than stored, the check at start and a valid length.
  bool storeOffered, countdownPending;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class StartUpTest : public ::testing::TestWithParam<StartCase>, protected fakes::AdapterWatchFixture {};

TEST_P(StartUpTest, StoreButtonAndCountdownDecision) {
  const StartCase& c = GetParam();
  StoreWatch(c.saved, c.lengthIndex);
  Store("CH_Card", c.watch ? "1" : "0");
  Store("Video_adapters_to_use_when_booting_PC", c.checkAtStart ? "1" : "0");
  deviceClasses.classes = fakes::MachineWith(c.present);
  Start();
  EXPECT_EQ(main().BitBtn5.Enabled(), c.storeOffered);
  EXPECT_EQ(state().Flags.CountdownPending, c.countdownPending ? 1 : 0);
  // The window waits for the scheduler's first tick.
  EXPECT_FALSE(tool().Tool.Visible());
  // The tick consumes the decision: it opens the window if the flag is 1 and leaves the flag at 0
  // in either case.
  main().Timer1.Fire();
  EXPECT_EQ(tool().Tool.Visible(), c.countdownPending);
  EXPECT_EQ(state().Flags.CountdownPending, 0);
}

// Traced for 2 stored and 1 present: with the check at start the button is offered and the
// countdown pends, without it only the button is offered. Index 12 selects no length, so it blocks
// the countdown but not the button, unlike in the drop cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpTest,
    ::testing::Values(StartCase{"FewerThanStoredWithTheCheckAtStart", true, true, 2, 1, 0, true, true},
                      StartCase{"FewerThanStoredWithoutTheCheckAtStart", true, false, 2, 1, 0, true, false},
                      StartCase{"MoreThanStoredOffersToStore", true, true, 1, 2, 0, true, false},
                      StartCase{"AsStoredOffersNothing", true, true, 2, 2, 0, false, false},
                      StartCase{"WatchOffOffersNothing", false, true, 2, 1, 0, false, false},
                      StartCase{"NoLengthChosenOnlyOffersToStore", true, true, 2, 1, 12, true, false},
                      StartCase{"NothingStoredYetOffersToStore", true, true, 0, 1, 0, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdapterWatchTest, AtStartTheTextsShowTheCountAndTheRecord) {
  deviceClasses.classes = fakes::MachineWith(2);
  Start();
  EXPECT_EQ(main().StaticText1.Caption(), "Найдено 2");
  EXPECT_EQ(main().StaticText3.Caption(), "Последняя запись отсутствует");
  EXPECT_FALSE(main().BitBtn5.Enabled());
  EXPECT_EQ(state().Flags.CountdownPending, 0);

  // A second fixture with its own fakes plays a program that already has a record. Its class
  // source is left as it is and yields no display class, hence the count of -1 beside a stored
  // count of 3.
  fakes::AdapterWatchFixture stored;
  stored.StoreWatch(3);
  stored.Start();
  EXPECT_EQ(stored.main().StaticText1.Caption(), "Найдено -1");
  EXPECT_EQ(stored.main().StaticText3.Caption(), "Последняя запись 01.02.2024  видеоадаптеры = 3");
}

// While the watch is off, a tick must neither open the window nor clear the flag. If it cleared
// the flag, the countdown decided at start-up would be lost when the watch comes back on.
TEST_F(AdapterWatchTest, APendingCountdownWaitsWhileTheWatchIsOff) {
  StoreWatch(2);
  Store("Video_adapters_to_use_when_booting_PC", "1");
  deviceClasses.classes = fakes::MachineWith(1);
  Start();
  ASSERT_EQ(state().Flags.CountdownPending, 1);
  // StoreWatch started the program with the box ticked, so the first click unticks it.
  main().CheckBox5.UserClick();  // off
  main().Timer1.Fire();
  EXPECT_FALSE(tool().Tool.Visible());
  EXPECT_EQ(state().Flags.CountdownPending, 1);
  main().CheckBox5.UserClick();  // on again
  main().Timer1.Fire();
  EXPECT_TRUE(tool().Tool.Visible());
  EXPECT_EQ(state().Flags.CountdownPending, 0);
}

// With nothing stored the watch starts off, so the first click turns it on. That one click has to
// bring the presence look, the three dependent controls, the flag and the setting into step.
TEST_F(AdapterWatchTest, TheWatchSwitchesTheLookAtAdaptersFallenOffTheBus) {
  Start();
  EXPECT_FALSE(adapterPresence.enabled);
  main().CheckBox5.UserClick();
  EXPECT_TRUE(adapterPresence.enabled);
  EXPECT_TRUE(main().JvXPCheckbox1.Enabled());
  EXPECT_TRUE(main().JvXPCheckbox2.Enabled());
  EXPECT_TRUE(main().ComboBox3.Enabled());
  EXPECT_EQ(state().Flags.AdapterWatchEnabled, 1);
  EXPECT_EQ(settings.values[std::pair("CH_Card", "CheckboxVal")], "1");
  main().CheckBox5.UserClick();
  EXPECT_FALSE(adapterPresence.enabled);
  EXPECT_FALSE(main().ComboBox3.Enabled());

  // The same look must also be switched on from the stored setting at the start, without a click.
  fakes::AdapterWatchFixture watching;
  watching.StoreWatch(1);
  watching.Start();
  EXPECT_TRUE(watching.adapterPresence.enabled);
}

TEST_F(AdapterWatchTest, TheCheckAtStartCopiesTheWatchAndStoresItself) {
  Store("CH_Card", "1");
  Start();
  // The flag is put out of step with the ticked watch box by hand. That it returns to 1 shows that
  // the click on the other box copies the watch box's state.
  state().Flags.AdapterWatchEnabled = 0;
  main().JvXPCheckbox1.UserClick();
  EXPECT_EQ(state().Flags.AdapterWatchEnabled, 1);
  EXPECT_EQ(settings.values[std::pair("Video_adapters_to_use_when_booting_PC", "CheckboxVal")], "1");
}

}  // namespace
