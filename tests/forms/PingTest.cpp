/*
 * Tests the ping monitor with echo answers given by hand and time moved by the test. A tick of
 * TimerPing with a host chosen sends one echo, its answer lets the second go out, and the end of
 * the second puts one line on top of ListBox1; Answer therefore has to be called once for each
 * echo, in that order. Two clocks are independent: the fake loop drives the timers, while
 * clock.now supplies the date and time printed in the lines. The later tests cover number formats
 * and the adding and deleting of hosts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "FakeProgram.h"
#include "MadeLocale.h"

namespace {

using namespace std::chrono_literals;
using platform::EchoStatus;

// Equal to the interval of TimerPing, so advancing the loop by it gives one tick.
constexpr auto kPingInterval = 3000ms;
// Indexes passed to Select count into this list: 0 is off, 1 google.com, 2 ya.ru, 3
// cloudflare.com, 5 github.com. A change of order here changes which host the tests ping.
const std::vector<std::string> kStartHosts = {"Выключен",      "google.com", "ya.ru",     "cloudflare.com",
                                              "wikipedia.org", "github.com", "debian.org"};

class PingTest : public ::testing::Test {
 protected:
  // The fixed time appears in the lines as "[ 9:5 ] 21/12/13". It stays the same through Tick,
  // which moves the loop and not this clock.
  PingTest() {
    program.loop.RunPosted();
    program.clock.now = {2013, 12, 21, 9, 5, 0};
  }

  // The user picks the host at that index of the list.
  void Select(int index) { m.ComboBox1.UserSelect(index); }
  // The next tick of TimerPing.
  void Tick() { program.loop.Advance(kPingInterval); }
  // Adds the host without choosing it; a test that wants it pinged must call Select as well.
  void AddHost(const std::string& text) {
    m.Edit1.UserEdit(text);
    m.BitBtn1.UserClick();
  }
  // Ends the echo now waiting. The round trip time has a meaning for a reply alone, so other
  // statuses leave it at 0.
  bool Answer(EchoStatus status, std::uint32_t roundTripMs = 0) { return program.icmp.Complete(status, roundTripMs); }
  const std::vector<std::string>& Lines() const { return m.ListBox1.Items(); }

  // Must be declared before m, which is bound to a part of it; members are initialised in order of
  // declaration.
  fakes::FakeProgram program;
  TMainForm& m = program.main;
};

// ---- the cycle

TEST_F(PingTest, NothingIsPingedUntilTheUserPicksAHostNorWhileTheListIsOff) {
  EXPECT_EQ(m.ComboBox1.Items(), kStartHosts);
  EXPECT_EQ(m.ComboBox1.ItemIndex(), -1);
  Tick();
  // Index 0 is an actual selection, unlike the -1 before it, and must be just as silent.
  Select(0);
  Tick();
  EXPECT_TRUE(program.icmp.requests.empty());
  EXPECT_TRUE(Lines().empty());
}

TEST_F(PingTest, BothEchoesAnsweredListTheAverageAndTheTimeNewestFirst) {
  Select(2);
  Tick();
  ASSERT_EQ(program.icmp.requests.size(), 1u);
  EXPECT_EQ(program.icmp.requests[0].host, "ya.ru");
  EXPECT_EQ(program.icmp.requests[0].replyTimeout, 999ms);
  ASSERT_TRUE(Answer(EchoStatus::Reply, 15));
  // The second echo goes out only once the first has ended.
  ASSERT_EQ(program.icmp.requests.size(), 2u);
  ASSERT_TRUE(Answer(EchoStatus::Reply, 16));
  // (15 + 16) / 2 = 15.5, so the mean is not cut to whole milliseconds.
  EXPECT_EQ(Lines(), std::vector<std::string>{"ya.ru 15.5 mc [ 9:5 ] 21/12/13"});

  // Changes the printed time between the cycles, which makes the order of the two lines visible.
  program.clock.now = {2014, 2, 1, 10, 30, 0};
  Tick();
  ASSERT_TRUE(Answer(EchoStatus::Reply, 0));
  ASSERT_TRUE(Answer(EchoStatus::Reply, 0));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"ya.ru 0 mc [ 10:30 ] 1/2/14", "ya.ru 15.5 mc [ 9:5 ] 21/12/13"}));
}

// The statuses that end the two echoes of one cycle, at least one of them not a reply.
struct MixedCycle {
  // Becomes part of the test's name, for which GoogleTest wants letters and digits and no repeats
  // within the suite.
  const char* name;
  EchoStatus first;
  EchoStatus second;
};

class PingOneEchoUnansweredTest : public PingTest, public ::testing::WithParamInterface<MixedCycle> {};

TEST_P(PingOneEchoUnansweredTest, IsAFailureLineAfterBothEchoes) {
  Select(1);
  Tick();
  // A reply gets 12 ms so that a partial average would have a number to show; the failure line
  // must contain none.
  ASSERT_TRUE(Answer(GetParam().first, GetParam().first == EchoStatus::Reply ? 12 : 0));
  ASSERT_TRUE(Answer(GetParam().second, GetParam().second == EchoStatus::Reply ? 12 : 0));
  // A first echo that times out or is refused doesn't end the cycle: the second is still sent.
  EXPECT_EQ(program.icmp.requests.size(), 2u);
  EXPECT_EQ(Lines(), std::vector<std::string>{" Нет доступа google.com [ 9:5 ] 21/12/13"});
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, PingOneEchoUnansweredTest,
    ::testing::Values(MixedCycle{"SecondTimedOut", EchoStatus::Reply, EchoStatus::TimedOut},
                      MixedCycle{"FirstTimedOut", EchoStatus::TimedOut, EchoStatus::Reply},
                      MixedCycle{"SecondUnreachable", EchoStatus::Reply, EchoStatus::Unreachable},
                      MixedCycle{"FirstTimeToLiveExceeded", EchoStatus::TimeToLiveExceeded, EchoStatus::Reply},
                      MixedCycle{"SecondOtherStatus", EchoStatus::Reply, EchoStatus::OtherStatus},
                      MixedCycle{"BothTimedOut", EchoStatus::TimedOut, EchoStatus::TimedOut}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PingTest, AnEchoThatCannotBeMadeEndsTheCycleAtOnceWithoutASecondEcho) {
  Select(3);
  Tick();
  // Error means that the echo could not be made at all. Unlike a timeout it ends the cycle, since
  // a second attempt is not made.
  ASSERT_TRUE(Answer(EchoStatus::Error));
  EXPECT_EQ(program.icmp.requests.size(), 1u);
  EXPECT_EQ(program.icmp.Waiting(), 0u);
  EXPECT_EQ(Lines(), std::vector<std::string>{" Нет доступа cloudflare.com [ 9:5 ] 21/12/13"});
}

TEST_F(PingTest, TicksDuringACycleAreNotStackedOneRunsWhenItEnds) {
  Select(1);
  // The first tick starts the cycle; the three after it fall while its first echo is still
  // waiting.
  Tick();
  Tick();
  Tick();
  Tick();
  EXPECT_EQ(program.icmp.requests.size(), 1u);
  ASSERT_TRUE(Answer(EchoStatus::TimedOut));
  ASSERT_TRUE(Answer(EchoStatus::TimedOut));
  // The one kept tick starts the next cycle at once; no more come after it.
  EXPECT_EQ(program.icmp.requests.size(), 3u);
  ASSERT_TRUE(Answer(EchoStatus::TimedOut));
  ASSERT_TRUE(Answer(EchoStatus::TimedOut));
  // Four in all: the three ticks that came during the first cycle have led to one further cycle,
  // not three.
  EXPECT_EQ(program.icmp.requests.size(), 4u);
  EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(PingTest, ARunningCycleKeepsTheHostItStartedWithWhateverTheUserDoes) {
  Select(5);
  Tick();
  ASSERT_TRUE(Answer(EchoStatus::Reply, 3));
  m.BitBtn4.UserClick();  // deletes github.com
  // Deleting the chosen host selects the off entry, but the cycle already running goes on.
  EXPECT_EQ(m.ComboBox1.ItemIndex(), 0);
  ASSERT_EQ(program.icmp.requests.size(), 2u);
  EXPECT_EQ(program.icmp.requests[1].host, "github.com");
  ASSERT_TRUE(Answer(EchoStatus::Reply, 4));
  EXPECT_EQ(Lines(), std::vector<std::string>{"github.com 3.5 mc [ 9:5 ] 21/12/13"});
  Tick();
  // The monitor is off by now, so this tick sends nothing and the count stays at 2.
  EXPECT_EQ(program.icmp.requests.size(), 2u);
}

TEST_F(PingTest, SelectingOffStopsTheCyclesAndKeepsTheLines) {
  Select(1);
  Tick();
  ASSERT_TRUE(Answer(EchoStatus::Reply, 1));
  ASSERT_TRUE(Answer(EchoStatus::Reply, 1));
  Select(0);
  Tick();
  Tick();
  EXPECT_EQ(program.icmp.requests.size(), 2u);
  EXPECT_EQ(Lines(), std::vector<std::string>{"google.com 1 mc [ 9:5 ] 21/12/13"});
}

// While off, the tick has nothing to time and may wait for the heartbeat's wake-up;
// with a host chosen it keeps its moments.
TEST_F(PingTest, TheTimerIsCoarseOnlyWhileTheMonitorIsOff) {
  EXPECT_TRUE(m.TimerPing.Coarse());
  Select(2);
  EXPECT_FALSE(m.TimerPing.Coarse());
  Select(0);
  EXPECT_TRUE(m.TimerPing.Coarse());
  Select(3);
  m.BitBtn4.UserClick();  // deleting the chosen host turns the monitor off
  EXPECT_TRUE(m.TimerPing.Coarse());
}

TEST_F(PingTest, TheResultListKeepsItsNewestThousandLines) {
  Select(1);
  // Cycles 0 to 1002 make 1003 lines, three over the limit, so those of cycles 0, 1 and 2 have to
  // drop off the end.
  for (int cycle = 0; cycle < 1003; ++cycle) {
    // Writes the cycle number into the printed time: cycle 1002 gives 1002 / 60 = 16 and 1002 % 60
    // = 42, shown as 16:42. With 1003 cycles and 1440 minutes in a day no two lines are alike.
    program.clock.now.minute = cycle % 60;
    program.clock.now.hour = cycle / 60 % 24;
    Tick();
    // Error ends a cycle after one echo, so a single answer is enough for each line.
    ASSERT_TRUE(Answer(EchoStatus::Error));
  }
  ASSERT_EQ(Lines().size(), 1000u);
  EXPECT_EQ(Lines().front(), " Нет доступа google.com [ 16:42 ] 21/12/13");  // cycle 1002
  EXPECT_EQ(Lines().back(), " Нет доступа google.com [ 0:3 ] 21/12/13");     // cycle 3
}

TEST_F(PingTest, PingWithNoEchoesSendsNothingAndSucceedsWithAnAverageOfZero) {
  bool answered = false;
  // Starts at a value that no average can have, so the 0 checked below must have come from the
  // callback.
  double average = -1;
  // With no echo to wait for, the callback runs before Ping returns; the checks follow without
  // turning the loop.
  m.Ping("ya.ru", 0, [&](bool ok, double mean) {
    answered = ok;
    average = mean;
  });
  EXPECT_TRUE(answered);
  EXPECT_EQ(average, 0.0);
  EXPECT_TRUE(program.icmp.requests.empty());
}

TEST(PingWindowTest, TheWindowGoingAwayCancelsTheEchoGoingOn) {
  // Services and windows are made separately here, so the windows can be destroyed while the fake
  // echo client lives on and can still be asked what is waiting.
  fakes::FakeServices services;
  auto windows = std::make_unique<fakes::FakeWindows>(services.services);
  // Lets the posted start-up work run before the windows are used, as the fixture's constructor
  // does for the other tests.
  services.loop.RunPosted();
  windows->main.ComboBox1.UserSelect(1);
  services.loop.Advance(kPingInterval);
  EXPECT_EQ(services.icmp.Waiting(), 1u);
  windows.reset();
  EXPECT_EQ(services.icmp.Waiting(), 0u);
}

// ---- the line's numbers

struct LineCase {
  const char* name;
  platform::LocalDateTime now;
  std::uint32_t first;
  std::uint32_t second;
  const char* line;
};

class PingLineTest : public PingTest, public ::testing::WithParamInterface<LineCase> {};

// Each number is printed without padding, so 9:05 becomes 9:5 and midnight 0:0. The year is a
// plain subtraction: 2014 gives 14, 2000 gives 0 and 1999 gives -1.
TEST_P(PingLineTest, WritesEveryNumberWithoutLeadingZerosAndTheYearLess2000) {
  program.clock.now = GetParam().now;
  Select(2);
  Tick();
  ASSERT_TRUE(Answer(EchoStatus::Reply, GetParam().first));
  ASSERT_TRUE(Answer(EchoStatus::Reply, GetParam().second));
  EXPECT_EQ(Lines(), std::vector<std::string>{GetParam().line});
}

// The averages cover both shapes: 7 and 7 print as 7 with no decimal part, 100 and 201 as 150.5.
// The last case stays just within the 999 ms reply timeout.
INSTANTIATE_TEST_SUITE_P(
    Dates, PingLineTest,
    ::testing::Values(LineCase{"EarlyMorning", {2014, 2, 1, 9, 5, 0}, 15, 16, "ya.ru 15.5 mc [ 9:5 ] 1/2/14"},
                      LineCase{"Midnight", {2013, 12, 21, 0, 0, 0}, 7, 7, "ya.ru 7 mc [ 0:0 ] 21/12/13"},
                      LineCase{"LateEvening", {2024, 10, 31, 23, 59, 0}, 100, 201, "ya.ru 150.5 mc [ 23:59 ] 31/10/24"},
                      LineCase{"Year2000", {2000, 1, 1, 12, 0, 0}, 1, 2, "ya.ru 1.5 mc [ 12:0 ] 1/1/0"},
                      LineCase{"YearBefore2000", {1999, 12, 31, 8, 7, 0}, 998, 999, "ya.ru 998.5 mc [ 8:7 ] 31/12/-1"}),
    [](const auto& info) { return std::string(info.param.name); });

// One locale with the two averages as its user would read them. The larger has four whole digits,
// so a thousands separator would show up in it.
struct LocaleCase {
  const char* name;
  const char* source;
  const char* fifteenAndAHalf;
  const char* fifteenHundredAndAHalf;
};

class PingLocaleTest : public PingTest, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(PingLocaleTest, TheAverageTakesTheUsersDecimalSeparatorAndNoThousandsSeparator) {
  MadeLocale locale(GetParam().source, "UTF-8");
  ASSERT_TRUE(locale.made()) << locale.why();
  // Has to come before the cycles, because the separator is checked in the lines they write.
  locale.MakeItTheUsers();
  Select(2);
  Tick();
  // (1500 + 1501) / 2 = 1500.5. The fake delivers these times although they exceed the 999 ms
  // timeout; the size is needed for the separator check.
  ASSERT_TRUE(Answer(EchoStatus::Reply, 1500));
  ASSERT_TRUE(Answer(EchoStatus::Reply, 1501));
  Tick();
  ASSERT_TRUE(Answer(EchoStatus::Reply, 15));
  ASSERT_TRUE(Answer(EchoStatus::Reply, 16));
  // The newest line comes first, so the 15.5 of the second cycle stands above the 1500.5 of the
  // first.
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{std::string("ya.ru ") + GetParam().fifteenAndAHalf + " mc [ 9:5 ] 21/12/13",
                                      std::string("ya.ru ") + GetParam().fifteenHundredAndAHalf + " mc [ 9:5 ] 21/12/13"}));
}

INSTANTIATE_TEST_SUITE_P(Locales, PingLocaleTest,
                         ::testing::Values(LocaleCase{"Russian", "ru_RU", "15,5", "1500,5"},
                                           LocaleCase{"English", "en_US", "15.5", "1500.5"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- adding and deleting hosts

struct AddCase {
  const char* name;
  const char* text;
  bool added;
};

class PingAddHostTest : public PingTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(PingAddHostTest, AddsOnlyATextNotListedInAnyLetterCaseAndKeepsItAsTyped) {
  // Any entry other than the default would do; the check at the end shows that adding a host, or
  // refusing one, leaves the selection alone.
  Select(3);
  AddHost("My-Host.example");
  AddHost(GetParam().text);
  std::vector<std::string> expected = kStartHosts;
  expected.push_back("My-Host.example");
  if (GetParam().added) expected.push_back(GetParam().text);
  EXPECT_EQ(m.ComboBox1.Items(), expected);
  // The typed text stays in the edit field whether or not it was added.
  EXPECT_EQ(m.Edit1.Text(), GetParam().text);
  EXPECT_EQ(m.ComboBox1.ItemIndex(), 3);
}

// Texts are compared without regard to case but are not trimmed: "ya.ru " counts as different from
// "ya.ru", and three blanks are added while an empty text is refused. The off entry is protected
// from a double in the same way as the hosts.
INSTANTIATE_TEST_SUITE_P(Texts, PingAddHostTest,
                         ::testing::Values(AddCase{"NewHost", "192.0.2.7", true},
                                           AddCase{"PresetInCapitals", "GitHub.COM", false},
                                           AddCase{"AddedInAnotherCase", "my-host.EXAMPLE", false},
                                           AddCase{"OffInCapitals", "ВЫКЛЮЧЕН", false},
                                           AddCase{"OffMixedCase", "вЫкЛюЧеН", false},
                                           AddCase{"OffAsListed", "Выключен", false},
                                           AddCase{"Empty", "", false},
                                           AddCase{"Blanks", "   ", true},
                                           AddCase{"TrailingBlank", "ya.ru ", true},
                                           AddCase{"CyrillicName", "пример.рф", true},
                                           AddCase{"CyrillicWithYo", "ЁЛКА.РФ", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ё needs its own check: in Unicode it lies outside the run from А to Я and its lower case is 0x50
// away, not 0x20 as for those letters. Folding by one fixed offset would miss it.
TEST_F(PingTest, CyrillicNamesAreTheSameInEitherCaseWithYoToo) {
  AddHost("ёлка.рф");
  AddHost("ЁЛКА.РФ");
  AddHost("Ёлка.Рф");
  EXPECT_EQ(m.ComboBox1.Count(), static_cast<int>(kStartHosts.size()) + 1);
  // The spelling added first is the one kept.
  EXPECT_EQ(m.ComboBox1.Items().back(), "ёлка.рф");
}

TEST_F(PingTest, DeletingWhileOffOrWithNothingSelectedDoesNothing) {
  // At this point nothing is selected (-1); the second click is made with the off entry selected.
  // Neither may remove an entry.
  m.BitBtn4.UserClick();
  Select(0);
  m.BitBtn4.UserClick();
  EXPECT_EQ(m.ComboBox1.Items(), kStartHosts);
  EXPECT_EQ(m.ComboBox1.ItemIndex(), 0);
}

TEST_F(PingTest, DeletingAHostRemovesItAndTurnsTheMonitorOff) {
  AddHost("192.0.2.7");
  // The seven start entries take indexes 0 to 6, so the added host is at 7.
  Select(7);
  m.BitBtn4.UserClick();
  // A new selection is needed, because the deletion before it put the list back on the off entry,
  // which can't be deleted.
  Select(1);
  m.BitBtn4.UserClick();
  std::vector<std::string> expected = kStartHosts;
  expected.erase(expected.begin() + 1);
  EXPECT_EQ(m.ComboBox1.Items(), expected);
  EXPECT_EQ(m.ComboBox1.ItemIndex(), 0);
  // With the monitor off again, this tick has no host to ping.
  Tick();
  EXPECT_TRUE(program.icmp.requests.empty());
}

}  // namespace
