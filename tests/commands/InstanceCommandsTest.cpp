/*
 * Tests the commands sent to a running instance, from the request line to their effect on the
 * windows. Words are encoded to one line, decoded and parsed into a command; InstanceCommands then
 * works the same boxes and buttons a user would and returns a Reply. The first suites check
 * encoding and parsing alone. The later ones build the windows over fake services, run requests,
 * and look at the reply, the reports written to the fake device, the stored settings and the
 * boxes. The last part drives the reboot countdown by firing its timer by hand.
 */
#include "commands/InstanceCommands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "AdapterWatchFixture.h"
#include "FakeProgram.h"
#include "WatchdogCodes.h"
#include "link/Protocol.h"

namespace {

using fakes::Bytes;
using namespace watchdog_codes;
using instance_control::CommandKind;
using instance_control::Reply;

// ---- the request line

struct LineCase {
  // Used as the test's name, so it has to be unique in the table and made of letters and digits.
  std::string name;
  std::vector<std::string> words;
};

class RequestLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(RequestLineTest, WordsComeBackAsTheyWereOnOneLine) {
  const std::string line = instance_control::EncodeRequest(GetParam().words);
  ASSERT_EQ(line.back(), '\n');
  // The newline ends a request, so one inside a word has to be escaped. The path "/tmp/100%\nx"
  // checks this together with the percent sign, which begins an escape itself.
  ASSERT_EQ(line.find('\n'), line.size() - 1);
  // The decoder gets the line without its newline, as Instance::Run below also passes it.
  EXPECT_EQ(instance_control::DecodeRequest(std::string_view(line).substr(0, line.size() - 1)), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestLineTest,
    ::testing::Values(LineCase{"OneWord", {"status"}}, LineCase{"TwoWords", {"sound", "off"}},
                      LineCase{"PathWithSpaces", {"save-stats", "/tmp/my records.txt"}},
                      LineCase{"PercentAndNewline", {"save-stats", "/tmp/100%\nx"}},
                      LineCase{"Cyrillic", {"ping", "пример.рф"}}),
    [](const auto& info) { return info.param.name; });

struct BadLineCase {
  std::string name;
  std::string line;
};

class MalformedRequestTest : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(MalformedRequestTest, IsNoRequest) { EXPECT_FALSE(instance_control::DecodeRequest(GetParam().line)); }

// Two spaces in a row or one at the end would mean an empty word, and that is refused. An escape
// needs two hex digits: "%4" has one and "%zz" none. The NUL case gives its length, 8, because the
// string would otherwise end before the NUL.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedRequestTest,
                         ::testing::Values(BadLineCase{"Empty", ""}, BadLineCase{"DoubleSpace", "sound  off"},
                                           BadLineCase{"TrailingSpace", "status "},
                                           BadLineCase{"RawControlByte", std::string("sound\x01off")},
                                           BadLineCase{"NulByte", std::string("status\0x", 8)},
                                           BadLineCase{"CutEscape", "ping a%4"}, BadLineCase{"BadEscape", "ping %zz"}),
                         [](const auto& info) { return info.param.name; });

// The reply with no text is included because its status line has to survive alone.
TEST(ReplyTest, StatusLineAndTextComeBack) {
  for (const Reply& reply : {Reply{true, "sound: on\n"}, Reply{false, "no watchdog present\n"}, Reply{true, ""}}) {
    EXPECT_EQ(instance_control::DecodeReply(instance_control::EncodeReply(reply)), reply);
  }
  // An unknown status word is no reply even on a complete line, and neither is a text without any
  // newline.
  EXPECT_FALSE(instance_control::DecodeReply("maybe\n"));
  EXPECT_FALSE(instance_control::DecodeReply("ok"));
}

// ---- parsing

struct ParseCase {
  std::string name;
  std::vector<std::string> words;
  CommandKind kind;
  // These defaults are also expectations: the test compares all three values, so a command that
  // takes no value has to leave them at false, 0 and empty.
  bool on = false;
  int number = 0;
  std::string text;
};

// Lets a row stop after the kind; whatever it leaves out is expected to be false, 0 or empty.
ParseCase Parses(std::string name, std::vector<std::string> words, CommandKind kind, bool on = false, int number = 0,
                 std::string text = {}) {
  return ParseCase{std::move(name), std::move(words), kind, on, number, std::move(text)};
}

class ParseCommandTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandTest, GivesTheCommandAndItsValue) {
  const auto parsed = instance_control::ParseCommand(GetParam().words);
  // Has to stop the test here, since the lines below dereference the command.
  ASSERT_TRUE(parsed.command) << parsed.error;
  EXPECT_EQ(parsed.command->kind, GetParam().kind);
  EXPECT_EQ(parsed.command->on, GetParam().on);
  EXPECT_EQ(parsed.command->number, GetParam().number);
  EXPECT_EQ(parsed.command->text, GetParam().text);
}

// "mode" uses the on flag, with aggressive as true. "ping off" is a Ping with an empty host, while
// "ping" alone is a kind of its own that lists results. The guard's limits stay text at this
// stage, so "3/6" comes back as written. Option rows check the value but not which option was
// found.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandTest,
    ::testing::Values(Parses("Status", {"status"}, CommandKind::Status),
                      Parses("SoundOn", {"sound", "on"}, CommandKind::Sound, true),
                      Parses("HoldOff", {"hold", "off"}, CommandKind::Hold, false),
                      Parses("CountdownLowest", {"countdown", "1"}, CommandKind::Countdown, false, 1),
                      Parses("CountdownHighest", {"countdown", "10"}, CommandKind::Countdown, false, 10),
                      Parses("Aggressive", {"mode", "aggressive"}, CommandKind::Mode, true),
                      Parses("Delicate", {"mode", "delicate"}, CommandKind::Mode, false),
                      Parses("PingHost", {"ping", "example.org"}, CommandKind::Ping, false, 0, "example.org"),
                      Parses("PingOff", {"ping", "off"}, CommandKind::Ping),
                      Parses("PingList", {"ping"}, CommandKind::PingList),
                      Parses("StatusJson", {"status", "--json"}, CommandKind::Status),
                      Parses("CountdownCancel", {"reboot-countdown", "cancel"}, CommandKind::CountdownCancel),
                      Parses("SaveStats", {"save-stats", "/tmp/a"}, CommandKind::SaveStats, false, 0, "/tmp/a"),
                      Parses("OptionByShortName", {"option", "hide", "on"}, CommandKind::Option, true),
                      Parses("OptionBySectionAnyCase", {"option", "ks_HIDE", "on"}, CommandKind::Option, true),
                      Parses("RebootCountdown", {"option", "reboot-countdown", "5"}, CommandKind::Option, false, 5),
                      Parses("RebootGuardLimits", {"option", "Reboot_Loop_Guard", "3/6"}, CommandKind::Option, false, 0,
                             "3/6"),
                      Parses("RebootGuardOff", {"option", "reboot-guard", "off"}, CommandKind::Option, false, 0, "off"),
                      Parses("Quit", {"quit"}, CommandKind::Quit)),
    [](const auto& info) { return info.param.name; });

struct RefusedCase {
  std::string name;
  std::vector<std::string> words;
  // A part of the message that has to appear, not the whole of it.
  std::string error;
};

class RefusedCommandTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommandTest, SaysWhy) {
  const auto parsed = instance_control::ParseCommand(GetParam().words);
  EXPECT_FALSE(parsed.command);
  EXPECT_NE(parsed.error.find(GetParam().error), std::string::npos) << parsed.error;
}

// The values lie just outside what is accepted: countdown takes 1 to 10, so 0 and 11 are refused.
// "5min" shows that the whole word has to be a number. For the guard, 169 is one hour more than a
// week (7 x 24 = 168), and zero reboots or a missing half are refused as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCommandTest,
    ::testing::Values(RefusedCase{"Unknown", {"reboot"}, "unknown command: reboot"},
                      RefusedCase{"CountdownZero", {"countdown", "0"}, "out of range"},
                      RefusedCase{"CountdownEleven", {"countdown", "11"}, "out of range"},
                      RefusedCase{"CountdownNotANumber", {"countdown", "5min"}, "out of range"},
                      RefusedCase{"SoundMaybe", {"sound", "maybe"}, "on or off"},
                      RefusedCase{"ModeUnknown", {"mode", "gentle"}, "aggressive or delicate"},
                      RefusedCase{"StatusWithArgument", {"status", "now"}, "wrong arguments"},
                      RefusedCase{"PingTwoHosts", {"ping", "a", "b"}, "wrong arguments"},
                      RefusedCase{"RebootCountdownStop", {"reboot-countdown", "stop"}, "takes cancel"},
                      RefusedCase{"AdaptersLoad", {"adapters", "load"}, "adapters takes save"},
                      RefusedCase{"UnknownOption", {"option", "turbo", "on"}, "unknown option: turbo"},
                      RefusedCase{"RebootCountdownOne", {"option", "reboot-countdown", "1"}, "out of range"},
                      RefusedCase{"BoxOptionNumber", {"option", "hide", "3"}, "on or off"},
                      RefusedCase{"RebootGuardNumber", {"option", "reboot-guard", "3"}, "off, on or N/M"},
                      RefusedCase{"RebootGuardNoReboots", {"option", "reboot-guard", "0/6"}, "off, on or N/M"},
                      RefusedCase{"RebootGuardWeekAndMore", {"option", "reboot-guard", "3/169"}, "off, on or N/M"},
                      RefusedCase{"RebootGuardHalfGiven", {"option", "reboot-guard", "3/"}, "off, on or N/M"}),
    [](const auto& info) { return info.param.name; });

// ---- running them against the windows

// The windows over the doubles, their messages answered by the commands while one runs,
// and one watchdog attached once the first fast tick has asked for everything.
struct Instance : fakes::FakeServices {
  Instance() {
    // Errors that no handler caught land in the message double, where a test can see them. The
    // lambda holds this object's address.
    base::SetUncaughtErrorDisplay([this](const std::string& message) { messages.Error(message); });
    // Work the windows posted while being built runs first. The tick after it writes the opening
    // requests to the device, and they are cleared so that Codes shows what the test itself
    // caused.
    loop.RunPosted();
    main.Timer1.Fire();
    device->writes.clear();
  }
  // Takes back the hook that points at this object; a later error would otherwise call into a
  // destroyed instance.
  ~Instance() { base::SetUncaughtErrorDisplay({}); }
  // Goes through the real encoding, so words with spaces or Cyrillic arrive as they would from a
  // sender. The trailing newline is cut off first.
  Reply Run(const std::vector<std::string>& words) {
    const std::string line = instance_control::EncodeRequest(words);
    return commands.Run(std::string_view(line).substr(0, line.size() - 1));
  }
  // A failed ASSERT leaves this function only; the test that called it goes on.
  void Report(const Bytes& data) { ASSERT_TRUE(hid.Deliver(device, 0, data)); }
  // Sound on, countdown index 4, firmware version 3, delicate mode.
  void SettingsReport() { Report(Frame(kSettingsReport, {1, 4, 3, 0})); }
  // Makes the window add one line to TimeListBox, which the statistics tests need as something to
  // show, save or clear.
  void ResetRecord() { Report(Frame(kResetRecordReport, {0, 24, 3, 15, 10, 5})); }
  // Bytes 1 to 3 of every report written since the last call.
  std::vector<Bytes> Codes() {
    std::vector<Bytes> codes;
    // Needs reports of at least four bytes. Byte 0 is left out, so the result can be compared
    // directly with the command constants.
    for (const auto& w : device->writes) codes.push_back(Bytes(w.begin() + 1, w.begin() + 4));
    // Emptying the list is why some tests call Codes and drop the result: what was written before
    // no longer counts.
    device->writes.clear();
    return codes;
  }
  std::string Stored(const std::string& section) { return settings.values[{section, "CheckboxVal"}]; }

  // Members are built in the order they stand here, and several initialisers use one above:
  // answers goes into answering, answering into windows, and windows and answers into commands.
  // Moving one up would use an object not yet built.
  instance_control::CommandAnswers answers{messages};
  Services answering = With({.messages = &answers});
  fakes::FakeWindows windows{answering};
  TMainForm& main = windows.main;
  instance_control::InstanceCommands commands{windows.forms, answers};
  // Plugged in once the windows exist; the constructor's body then lets them deal with it.
  std::shared_ptr<fakes::PluggedDevice> device = hid.Plug(watchdog::kWatchdogProduct);
};

TEST(InstanceCommandsTest, StatusShowsWhatTheWindowShows) {
  Instance instance;
  instance.SettingsReport();
  const Reply status = instance.Run({"status"});
  EXPECT_TRUE(status.done);
  // Follows from the settings report: sound 1 is on, countdown index 4 is shown as 5 min because
  // the index starts at 0, and the last byte 0 is delicate. The lines on adapters and reboot come
  // from the program itself.
  EXPECT_EQ(status.text,
            "watchdog: present, fed through /dev/hidraw-fake\nfirmware version: 3\nsound: on\ncountdown: 5 min\n"
            "mode: delicate\nhold: off\ndisplay adapters: no display adapter found, none stored\n"
            "reboot countdown: none\nreboot countdown length: 29 s (item \"2 минуты\"; 49 s when it opens at start)\n"
            "reboot guard: off\n");
}

// The same facts for a script: one object, the unknown as null.
TEST(InstanceCommandsTest, StatusStatsAndPingAnswerInJsonWhenAsked) {
  // The firmware version is a string while the countdown is a number. The guard tells its limits,
  // 3 reboots and 6 hours, even while it is off, so a script finds the same keys either way.
  Instance instance;
  instance.SettingsReport();
  EXPECT_EQ(instance.Run({"status", "--json"}),
            (Reply{true,
                   "{\"watchdog\":{\"present\":true,\"node\":\"/dev/hidraw-fake\"},\"firmware_version\":\"3\","
                   "\"sound\":true,\"countdown_minutes\":5,\"mode\":\"delicate\",\"hold\":false,"
                   "\"display_adapters\":{\"present\":0,\"stored\":null,\"stored_on\":null},"
                   "\"reboot_countdown\":{\"state\":\"none\",\"seconds_left\":null,\"reboot\":false,"
                   "\"hold_step\":null,\"hold_step_seconds_left\":null},"
                   "\"reboot_countdown_length\":{\"item\":\"2 минуты\",\"seconds\":29,"
                   "\"seconds_when_opened_at_start\":49},"
                   "\"reboot_guard\":{\"on\":false,\"reboots\":3,\"hours\":6,\"counted\":0,\"tripped\":false}}\n"}));
  EXPECT_EQ(instance.Run({"stats", "--json"}), (Reply{true, "{\"records\":[]}\n"}));
  EXPECT_EQ(instance.Run({"ping", "--json"}), (Reply{true, "{\"host\":null,\"results\":[]}\n"}));
  // Choosing a host fills "host" at once; the results stay empty until echoes have been answered.
  EXPECT_TRUE(instance.Run({"ping", "ya.ru"}).done);
  EXPECT_EQ(instance.Run({"ping", "--json"}), (Reply{true, "{\"host\":\"ya.ru\",\"results\":[]}\n"}));
  EXPECT_FALSE(instance_control::ParseCommand({"log", "--json"}).command) << "the log is for people";
  EXPECT_FALSE(instance_control::ParseCommand({"status", "--yaml"}).command);
}

TEST(InstanceCommandsTest, StatusWithoutAWatchdogSaysWhatIsNotKnown) {
  fakes::FakeProgram program;
  program.loop.RunPosted();
  // The hold is the program's own box and so is known without a device, unlike the sound,
  // countdown and mode, which the watchdog has to report.
  program.main.CheckBox44.SetChecked(true);
  instance_control::CommandAnswers answers{program.messages};
  instance_control::InstanceCommands commands{program.forms, answers};
  const Reply status = commands.Run(std::string_view("status"));
  EXPECT_TRUE(status.done);
  // Compares only the part before the adapters; the rest does not depend on the watchdog.
  EXPECT_EQ(status.text.substr(0, status.text.find("display adapters")),
            "watchdog: absent\nfirmware version: unknown\nsound: unknown\ncountdown: unknown\nmode: unknown\n"
            "hold: on\n");
}

TEST(InstanceCommandsTest, EmptyListsSaySoInsteadOfPrintingNothing) {
  Instance instance;
  EXPECT_EQ(instance.Run({"stats"}), (Reply{true, "no records\n"}));
  EXPECT_EQ(instance.Run({"ping"}), (Reply{true, "ping: off\nno results yet\n"}));
  // Cleared by hand, so that the log command meets an empty list whatever the start has put there.
  instance.main.HistoryListBox.Clear();
  EXPECT_EQ(instance.Run({"log"}), (Reply{true, "no reports yet\n"}));
  instance.ResetRecord();
  EXPECT_EQ(instance.Run({"stats"}), (Reply{true, instance.main.TimeListBox.Items()[0] + "\n"}));
}

TEST(InstanceCommandsTest, PingWithoutAHostShowsTheHostAndTheWindowsLinesNewestFirst) {
  Instance instance;
  // Fixes the stamp in the expected lines: 9:05 on 2 January 2027 is written "[ 9:5 ] 2/1/27",
  // with no leading zeros and a two-digit year.
  instance.clock.now = {2027, 1, 2, 9, 5, 0};
  ASSERT_TRUE(instance.Run({"ping", "127.0.0.1"}).done);
  // Two echoes make one line with their mean: 15 and 16 give 15.5, then 1 and 2 give 1.5. The
  // later pair comes first in the reply.
  for (const std::uint32_t roundTrip : {15u, 16u, 1u, 2u}) {
    // With no echo waiting there is nothing to complete, so time moves on by three seconds until
    // the next one has been sent.
    if (instance.icmp.Waiting() == 0) instance.loop.Advance(std::chrono::milliseconds(3000));
    ASSERT_TRUE(instance.icmp.Complete(platform::EchoStatus::Reply, roundTrip));
  }
  EXPECT_EQ(instance.Run({"ping"}),
            (Reply{true, "ping: 127.0.0.1\n127.0.0.1 1.5 mc [ 9:5 ] 2/1/27\n127.0.0.1 15.5 mc [ 9:5 ] 2/1/27\n"}));
  EXPECT_EQ(instance.main.ListBox1.Items().size(), 2u) << "reading the list takes nothing from it";
}

TEST(InstanceCommandsTest, SoundOffClicksTheBoxOnceAndOnlyWhenItIsOn) {
  Instance instance;
  instance.SettingsReport();
  // Drops anything written so far, so that the check below counts the sound commands alone.
  instance.Codes();
  EXPECT_EQ(instance.Run({"sound", "off"}), (Reply{true, "sound: off\n"}));
  EXPECT_EQ(instance.Run({"sound", "off"}), (Reply{true, "sound: off\n"}));
  // Two requests, one report: the second finds the box already off, leaves it alone and still
  // answers with the state.
  EXPECT_EQ(instance.Codes(), std::vector<Bytes>{kSoundOffCommand});
  EXPECT_FALSE(instance.main.CheckBox3.Checked());
}

// The clear button asks before it deletes. While a command runs, CommandAnswers answers that
// question itself, so it does not reach the message double and the deletion goes ahead.
TEST(InstanceCommandsTest, ClearStatsAnswersTheQuestionWithoutAskingTheUser) {
  Instance instance;
  instance.ResetRecord();
  ASSERT_EQ(instance.main.TimeListBox.Count(), 1);
  instance.Codes();
  EXPECT_TRUE(instance.Run({"clear-stats"}).done);
  EXPECT_TRUE(instance.messages.questions.empty()) << "nobody was asked";
  EXPECT_EQ(instance.Codes(), std::vector<Bytes>{kClearStatisticsCommand});
  EXPECT_EQ(instance.main.TimeListBox.Count(), 0);
}

TEST(InstanceCommandsTest, OutsideACommandTheUserIsAskedAsBefore) {
  Instance instance;
  instance.ResetRecord();
  // The click comes from outside Run, so the same question passes through to the user's messages,
  // and the record stays.
  instance.main.BitBtn2.UserClick();
  EXPECT_EQ(instance.messages.questions, std::vector<std::string>{"Удалить статистику перезагрузок?"});
  EXPECT_EQ(instance.main.TimeListBox.Count(), 1) << "answered No by the user";
}

TEST(InstanceCommandsTest, SaveStatsGivesTheDialogsFileToTheSave) {
  Instance instance;
  instance.ResetRecord();
  const Reply saved = instance.Run({"save-stats", "/home/user/records.txt"});
  EXPECT_TRUE(saved.done) << saved.text;
  ASSERT_EQ(instance.textFiles.files.size(), 1u);
  EXPECT_EQ(instance.textFiles.files.begin()->first, "/home/user/records.txt");
  // The file holds the list's lines as the window shows them.
  EXPECT_EQ(instance.textFiles.files.begin()->second, instance.main.TimeListBox.Items());
  // A relative path would be resolved against the working folder of the running instance, not that
  // of whoever typed the command; it is refused.
  EXPECT_EQ(instance.Run({"save-stats", "relative.txt"}).done, false);
}

TEST(InstanceCommandsTest, ASaveThatFailsIsTheCommandsFailure) {
  Instance instance;
  // The fake refuses this one path, which stands for a folder that cannot be written.
  instance.textFiles.refused = "/nowhere/x";
  const Reply saved = instance.Run({"save-stats", "/nowhere/x"});
  EXPECT_FALSE(saved.done);
  EXPECT_NE(saved.text.find("Permission denied"), std::string::npos) << saved.text;
  // An error raised during a command belongs in its reply. A dialog would open in front of someone
  // who did not ask for the save.
  EXPECT_TRUE(instance.messages.errors.empty()) << "the command's user is told, not a dialog";
}

// Ending by command has to disarm the watchdog as well as stop the loop, so both the report and
// the loop's flag are checked.
TEST(InstanceCommandsTest, QuitSendsTheDisableCommandAndEndsTheLoop) {
  Instance instance;
  instance.Codes();
  EXPECT_TRUE(instance.Run({"quit"}).done);
  EXPECT_EQ(instance.Codes(), std::vector<Bytes>{kDisableCommand});
  EXPECT_TRUE(instance.loop.terminated);
}

TEST(InstanceCommandsTest, DeviceCommandsWithoutAWatchdogSaySo) {
  fakes::FakeProgram program;
  program.loop.RunPosted();
  instance_control::CommandAnswers answers{program.messages};
  instance_control::InstanceCommands commands{program.forms, answers};
  // These requests all need the device. They are written as raw lines, which works because none of
  // their words needs escaping.
  for (const std::string request : {"sound off", "countdown 3", "mode delicate", "hold on", "clear-stats"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(commands.Run(std::string_view(request)), (Reply{false, "no watchdog present\n"}));
  }
  // The refusal comes before a report is put together, so nothing is left over for a watchdog
  // plugged in later.
  EXPECT_EQ(program.main.Reports.OutReportLength, 0) << "no command was composed";
}

// The settings report first puts the window into delicate mode, where a hold is allowed. Switching
// to aggressive clears the stored hold from "1" to "0", and asking for it again is refused with
// the reason instead of being dropped silently.
TEST(InstanceCommandsTest, AggressiveModeTakesTheHoldAwayAndHoldThenSaysWhy) {
  Instance instance;
  instance.SettingsReport();
  EXPECT_EQ(instance.Run({"hold", "on"}), (Reply{true, "hold: on\n"}));
  EXPECT_EQ(instance.Stored("KS_COMMUNICATION"), "1");
  EXPECT_TRUE(instance.Run({"mode", "aggressive"}).done);
  EXPECT_EQ(instance.Stored("KS_COMMUNICATION"), "0");
  const Reply hold = instance.Run({"hold", "on"});
  EXPECT_FALSE(hold.done);
  EXPECT_NE(hold.text.find("aggressive"), std::string::npos) << hold.text;
}

TEST(InstanceCommandsTest, OptionsAreStoredAsTheirBoxesStoreThem) {
  Instance instance;
  // The option is asked for by its section name, while the reply uses its short name.
  EXPECT_EQ(instance.Run({"option", "KS_hide", "on"}), (Reply{true, "hide: on\n"}));
  EXPECT_EQ(instance.Stored("KS_hide"), "1");
  EXPECT_TRUE(instance.main.CheckBox1.Checked());
  // The reboot countdown's list and the reboot box wait for the adapter watch.
  EXPECT_FALSE(instance.Run({"option", "reboot-countdown", "4"}).done);
  // Both options depend on the adapter watch, which is still off, so they are refused. Once it is
  // on, the same countdown request below succeeds.
  EXPECT_FALSE(instance.Run({"option", "reboot-by-program", "on"}).done);
  EXPECT_TRUE(instance.Run({"option", "adapter-watch", "on"}).done);
  EXPECT_TRUE(instance.main.JvXPCheckbox2.Enabled()) << "the box's handler ran";
  // The item's text overstates the countdown: the reply tells both.
  EXPECT_EQ(instance.Run({"option", "reboot-countdown", "4"}),
            (Reply{true, "reboot-countdown: 89 s (item \"4 минуты\"; 49 s when it opens at start)\n"}));
  // The request's 4 picks the item by the minutes in its text; the setting keeps "2", the item's
  // place in the list, not the minutes.
  EXPECT_EQ(instance.Stored("CH_RESTART_ACTION_DEFINITION"), "2");
  EXPECT_EQ(instance.Run({"option", "adapter-watch", "off"}), (Reply{true, "adapter-watch: off\n"}));
  EXPECT_EQ(instance.Stored("CH_Card"), "0");
}

TEST(InstanceCommandsTest, RebootGuardIsStoredInItsOwnSectionAndShownInTheStatus) {
  Instance instance;
  // The guard has two keys besides CheckboxVal, so the helper Stored is not enough here.
  const auto stored = [&](const char* key) { return instance.settings.values[{"Reboot_loop_guard", key}]; };
  // Without limits of its own, "on" takes 3 reboots in 6 hours, as nothing has been stored yet.
  EXPECT_EQ(instance.Run({"option", "reboot-guard", "on"}),
            (Reply{true, "reboot guard: on, at most 3 reboots in 6 h, 0 counted\n"}));
  EXPECT_EQ(stored("CheckboxVal"), "1");
  // Giving limits changes them and leaves the guard on; no separate "on" is needed.
  EXPECT_EQ(instance.Run({"option", "reboot-guard", "2/12"}),
            (Reply{true, "reboot guard: on, at most 2 reboots in 12 h, 0 counted\n"}));
  EXPECT_EQ(stored("Reboots"), "2");
  EXPECT_EQ(stored("Hours"), "12");
  EXPECT_EQ(instance.Run({"option", "reboot-guard", "off"}), (Reply{true, "reboot guard: off\n"}));
  EXPECT_EQ(stored("CheckboxVal"), "0");
  // On again: the limits stored before.
  EXPECT_EQ(instance.Run({"option", "reboot-guard", "on"}),
            (Reply{true, "reboot guard: on, at most 2 reboots in 12 h, 0 counted\n"}));
  // The newlines around the text make sure that it is a whole line of the status.
  EXPECT_NE(instance.Run({"status"}).text.find("\nreboot guard: on, at most 2 reboots in 12 h, 0 counted\n"),
            std::string::npos);
}

TEST(InstanceCommandsTest, PingChoosesAListedHostOrAddsANewOne) {
  Instance instance;
  // Hosts are compared without regard to case, so "YA.RU" picks the listed "ya.ru" and the list
  // keeps its seven entries.
  EXPECT_EQ(instance.Run({"ping", "YA.RU"}), (Reply{true, "ping: ya.ru\n"}));
  EXPECT_EQ(instance.main.ComboBox1.Count(), 7);
  EXPECT_EQ(instance.Run({"ping", "127.0.0.1"}), (Reply{true, "ping: 127.0.0.1\n"}));
  EXPECT_EQ(instance.main.ComboBox1.Items().back(), "127.0.0.1");
  // The new host is appended as the eighth entry, index 7, and chosen. Index 0 is the entry for
  // off, which the last request goes back to.
  EXPECT_EQ(instance.main.ComboBox1.ItemIndex(), 7);
  EXPECT_EQ(instance.Run({"ping", "off"}), (Reply{true, "ping: off\n"}));
  EXPECT_EQ(instance.main.ComboBox1.ItemIndex(), 0);
}

TEST(InstanceCommandsTest, MalformedAndLongRequestsAreRefused) {
  Instance instance;
  EXPECT_EQ(instance.commands.Run(std::string_view("sound  off")), (Reply{false, "malformed request\n"}));
  // Four words are more than any command here takes ("option name value" is three), so the line is
  // refused as malformed before its first word is looked up.
  EXPECT_EQ(instance.commands.Run(std::string_view("a b c d")), (Reply{false, "malformed request\n"}));
  EXPECT_TRUE(instance.Codes().empty());
}

// ---- the reboot countdown, which headless nobody sees

// Two adapters stored with the shortest length, the reboot and the watchdog's part
// chosen, a watchdog present; one adapter then goes, which opens the window.
struct CountdownInstance : fakes::AdapterWatchFixture {
  CountdownInstance() {
    // The settings, the device classes and the watchdog are all put in place before Start, so the
    // windows find them when they open.
    StoreWatch(2, 0);
    Store("To_restart_the_PC_programmatically", "1");
    Store("To_use_KS_in_the_process_of_rebooting_the_PC", "1");
    deviceClasses.classes = fakes::MachineWith(2);
    watchdog = hid.Plug(watchdog::kWatchdogProduct);
    Start();
    // Needs windows->forms, which is ready only after Start. That is why commands is a pointer
    // filled in here, where Instance has a plain member.
    commands = std::make_unique<instance_control::InstanceCommands>(windows->forms, answers);
  }
  Reply Run(std::string_view request) { return commands->Run(request); }
  // Cuts one line out of the status. The colon in the search text keeps it from matching "reboot
  // countdown length:". If the line were missing, substr would throw and the test would fail.
  std::string CountdownLine() {
    const std::string text = Run("status").text;
    const auto start = text.find("reboot countdown: ");
    return text.substr(start, text.find('\n', start) - start);
  }
  // Fires the countdown window's own timer. A tick is worth half a second: 40 of them take the
  // countdown from 29 s to 9 s.
  void Tick(int ticks) {
    for (int n = 0; n < ticks; ++n) tool().Timer1.Fire();
  }
  std::shared_ptr<fakes::PluggedDevice> watchdog;
  instance_control::CommandAnswers answers{messages};
  // Declared after answers and so destroyed before it, since members go in reverse order.
  std::unique_ptr<instance_control::InstanceCommands> commands;
};

TEST(InstanceCommandsCountdownTest, StatusCountsDownAndCancelClosesTheWindowAsItsButtonDoes) {
  CountdownInstance c;
  EXPECT_EQ(c.CountdownLine(), "reboot countdown: none");
  // With no window open there is nothing to cancel, and the command says so as a failure.
  EXPECT_EQ(c.Run("reboot-countdown cancel"), (Reply{false, "no reboot countdown is running\n"}));
  c.ChangeAdaptersTo(1);
  c.main().Timer1.Fire();  // the scheduler's tick that follows takes the countdown as started
  ASSERT_TRUE(c.tool().Tool.Visible());
  EXPECT_EQ(c.CountdownLine(), "reboot countdown: ends in 29 s with a reboot; hold step in 20 s");
  // One tick leaves 28.5 s and 19.5 s to the hold step. Both are rounded up, so the line does not
  // change yet.
  c.Tick(1);
  EXPECT_EQ(c.CountdownLine(), "reboot countdown: ends in 29 s with a reboot; hold step in 20 s") << "rounded up";
  // Now 40 ticks, or 20 s, have passed: 9 s are left, and the hold step, due after 20 s, has just
  // been taken.
  c.Tick(39);
  EXPECT_EQ(c.CountdownLine(), "reboot countdown: ends in 9 s with a reboot; the watchdog is told to hold the PC on");
  EXPECT_NE(c.Run("status").text.find("display adapters: 1 present, 2 stored on 01.02.2024\n"), std::string::npos);

  // Cancelling stops the reboot but does not take back the hold, so the reply has to mention it.
  EXPECT_EQ(c.Run("reboot-countdown cancel"),
            (Reply{true, "reboot countdown cancelled; the watchdog is still told to hold the PC on\n"}));
  EXPECT_FALSE(c.tool().Tool.Visible());
  EXPECT_EQ(c.CountdownLine(), "reboot countdown: none");
  // Another 20 s, well past the 9 s that were left: a countdown still running would have asked for
  // the reboot by now.
  c.Tick(40);
  EXPECT_EQ(c.reboot.requests, 0);
  EXPECT_FALSE(c.loop.terminated);
  EXPECT_EQ(c.state().Flags.HoldFlag, 1) << "Cancel keeps a hold already raised";
}

TEST(InstanceCommandsCountdownTest, ACountdownWithNeitherActionIsOpenButIdle) {
  CountdownInstance c;
  // The fixture stores both actions as chosen. They are taken off before the adapter goes, so the
  // window opens with nothing to do at its end.
  c.main().JvXPCheckbox2.SetChecked(false);
  c.main().JvXPCheckbox3.SetChecked(false);
  c.ChangeAdaptersTo(1);
  c.main().Timer1.Fire();
  c.Tick(3);
  // The window is visible but its ticks count nothing down, so the status gives no seconds, which
  // would suggest a reboot to come.
  EXPECT_EQ(c.CountdownLine(),
            "reboot countdown: open, not counting (neither the reboot nor the watchdog's part chosen)");
  // No hold was raised here, so the reply lacks the part about the watchdog.
  EXPECT_EQ(c.Run("reboot-countdown cancel"), (Reply{true, "reboot countdown cancelled\n"}));
}

}  // namespace
