// The text the HID side reads from sysfs, apart from the reads: class entry names and a
// HID device's uevent.

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "platform/linux/hid/DeviceChangeMonitor.h"
#include "platform/linux/hid/HidrawNodes.h"
#include "platform/linux/pci/SysfsPaths.h"

namespace {

using platform::linux_backend::HasEntryEvent;
using platform::linux_backend::HidNameInUevent;
using platform::linux_backend::HidrawNodeNumber;
using platform::linux_backend::RootFromValue;

// One row of the entry-name table. The test compares the whole optional, so nullopt means that the
// name must be refused, while 0 is a real node number: "hidraw0" gives 0 and "hidraw" gives
// nothing.
struct NameCase {
  // It goes to googletest unchanged as part of the test's name, so it must be unique in its suite
  // and hold no spaces or punctuation.
  const char* name;  // the case's, and the entry's
  std::string entry;
  std::optional<unsigned> number;
};

// Found by argument-dependent lookup, so it has to stay in the namespace of NameCase.
void PrintTo(const NameCase& c, std::ostream* out) { *out << '"' << c.entry << '"'; }

class NodeNumberTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NodeNumberTest, OnlyHidrawAndDecimalDigitsNameANode) {
  EXPECT_EQ(HidrawNodeNumber(GetParam().entry), GetParam().number);
}

// 99999999999 is more than a 32-bit unsigned holds (4294967295), so it must be refused and not
// wrapped to some other node's number.
INSTANTIATE_TEST_SUITE_P(Entries, NodeNumberTest,
                         ::testing::Values(NameCase{"First", "hidraw0", 0u}, NameCase{"TwoDigits", "hidraw12", 12u},
                                           NameCase{"LeadingZero", "hidraw007", 7u},
                                           NameCase{"NoNumber", "hidraw", std::nullopt},
                                           NameCase{"Letters", "hidrawX", std::nullopt},
                                           NameCase{"Sign", "hidraw-1", std::nullopt},
                                           NameCase{"TrailingText", "hidraw1.old", std::nullopt},
                                           NameCase{"AnotherClass", "event3", std::nullopt},
                                           NameCase{"BeyondUnsigned", "hidraw99999999999", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UeventCase {
  const char* name;
  std::string uevent;
  std::string hidName;
};

void PrintTo(const UeventCase& c, std::ostream* out) { *out << c.name; }

class HidNameTest : public ::testing::TestWithParam<UeventCase> {};

TEST_P(HidNameTest, IsTheValueOfItsOwnLine) { EXPECT_EQ(HidNameInUevent(GetParam().uevent), GetParam().hidName); }

// "Empty" and "Missing" both expect an empty string: the result does not tell a line without a
// value from no line at all.
INSTANTIATE_TEST_SUITE_P(
    Texts, HidNameTest,
    ::testing::Values(
        UeventCase{"AmongOthers", "DRIVER=hid-generic\nHID_ID=0003:00001234:00005678\nHID_NAME=HID KESTRUNE\nHID_UNIQ=\n",
                   "HID KESTRUNE"},
        UeventCase{"LastLineWithoutItsEnd", "HID_ID=0003:1:2\nHID_NAME=Mouse", "Mouse"},
        UeventCase{"Empty", "HID_NAME=\n", ""}, UeventCase{"Missing", "DRIVER=hid-generic\n", ""},
        UeventCase{"OnlyAtTheStartOfALine", "XHID_NAME=wrong\nHID_NAME=right\n", "right"},
        UeventCase{"TheFirstOfTwo", "HID_NAME=first\nHID_NAME=second\n", "first"}, UeventCase{"NoText", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A null value is what getenv gives for an unset variable. It, an empty value and a relative path
// all fall back to the second argument.
TEST(RootFromValueTest, OnlyAnAbsolutePathIsARoot) {
  EXPECT_EQ(RootFromValue("/tmp/kemu/sys", "/sys"), "/tmp/kemu/sys");
  EXPECT_EQ(RootFromValue(nullptr, "/sys"), "/sys");
  EXPECT_EQ(RootFromValue("", "/sys"), "/sys");
  EXPECT_EQ(RootFromValue("kemu/sys", "/sys"), "/sys");
}

// An inotify event as read() gives it: the header, then the name padded to len bytes.
std::string Event(std::uint32_t mask, const std::string& name, std::uint32_t len = 16) {
  inotify_event header{};
  header.wd = 1;
  header.mask = mask;
  header.len = len;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  std::string padded = name;
  // Pads or cuts to exactly len bytes; a name as long as len therefore ends without a NUL.
  padded.resize(len, '\0');
  return bytes + padded;
}

TEST(InotifyBufferTest, SeesHidrawEntriesAndLostEventsAndNothingBeyondTheBuffer) {
  const std::string other = Event(IN_CREATE, "event3");
  const std::string hidraw = Event(IN_DELETE, "hidraw2");
  // The matching entry is the second event, so the scan has to step over the first by its header
  // and its len: 16 + 16 = 32 bytes.
  EXPECT_TRUE(HasEntryEvent((other + hidraw).data(), other.size() + hidraw.size(), "hidraw"));
  EXPECT_FALSE(HasEntryEvent(other.data(), other.size(), "hidraw"));
  // An overflow event carries no name, yet it counts, since a hidraw entry may be among the events
  // that were lost.
  EXPECT_TRUE(HasEntryEvent(Event(IN_Q_OVERFLOW, "", 0).data(), sizeof(inotify_event), "hidraw"));
  // Cut inside the second header, or inside its name: what is missing is not read.
  const std::string both = other + hidraw;
  // 32 + 16 - 1 = 47 bytes: the first event is whole, the second header lacks one byte.
  EXPECT_FALSE(HasEntryEvent(both.data(), other.size() + sizeof(inotify_event) - 1, "hidraw"));
  // Only the last padding byte is cut off here, 63 bytes of 64, but an event that is not there in
  // full is still not counted.
  EXPECT_FALSE(HasEntryEvent(both.data(), both.size() - 1, "hidraw"));
  // A name that fills its whole length, with no NUL after it.
  const std::string unterminated = Event(IN_CREATE, "hidraw1234567890", 16);
  // "hidraw1234567890" is 16 characters, so the name's end has to come from len and not from a
  // search for a NUL.
  EXPECT_TRUE(HasEntryEvent(unterminated.data(), unterminated.size(), "hidraw"));
  EXPECT_FALSE(HasEntryEvent(nullptr, 0, "hidraw"));
}

}  // namespace
