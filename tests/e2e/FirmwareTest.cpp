// The emulator's firmware model and its control-channel encoding, without FUSE.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "ControlProtocol.h"
#include "Firmware.h"
#include "WatchdogCodes.h"

namespace emulator {
namespace {

using namespace watchdog_codes;

// A command as the PC writes it: report ID 0, the code and its bytes, zeros to 65 bytes.
std::vector<std::uint8_t> Command(watchdog_codes::Code code, std::initializer_list<std::uint8_t> after = {}) {
  std::vector<std::uint8_t> bytes = Frame(code, after);
  // Zeros fill what the frame leaves: countdown 9 has five bytes, so 60 zeros follow. A frame
  // longer than 65 bytes would be cut here.
  bytes.resize(65, 0);
  return bytes;
}

// Each inner vector is one report the firmware answers with; an empty outer vector means it stayed
// silent.
std::vector<std::vector<std::uint8_t>> Send(WatchdogFirmware& firmware, const std::vector<std::uint8_t>& command) {
  return firmware.Receive(command.data(), command.size());
}

TEST(FirmwareTest, SettingsRequestIsAnsweredWithTheSettings) {
  WatchdogFirmware firmware(64);
  // A reference into the firmware, so the changes below are in place before the request is
  // received.
  FirmwareState& state = firmware.State();
  state.sound = true;
  state.countdownIndex = 7;
  state.version = 3;
  state.mode = kAggressiveMode;
  const auto answers = Send(firmware, Command(kSettingsRequest));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].size(), 64u);
  // Four bytes of report ID and code, then sound, countdown index, version and mode. Aggressive
  // mode travels as 255.
  const std::vector<std::uint8_t> head(answers[0].begin(), answers[0].begin() + 8);
  EXPECT_EQ(head, Frame(kSettingsReport, {1, 7, 3, 255}));
  EXPECT_TRUE(std::all_of(answers[0].begin() + 8, answers[0].end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(FirmwareTest, StatisticsRequestSendsOneReportPerRecordInOrder) {
  WatchdogFirmware firmware(64);
  // The second record carries 255, the largest value a byte holds, which must come through
  // unchanged.
  firmware.State().records = {{24, 3, 15, 10, 5}, {255, 12, 31, 23, 59}};
  const auto answers = Send(firmware, Command(kStatisticsRequest));
  ASSERT_EQ(answers.size(), 2u);
  // Ten bytes: the four of ID and code, a zero, then the five of the record in the order they are
  // stored.
  EXPECT_EQ(std::vector<std::uint8_t>(answers[0].begin(), answers[0].begin() + 10),
            Frame(kResetRecordReport, {0, 24, 3, 15, 10, 5}));
  EXPECT_EQ(std::vector<std::uint8_t>(answers[1].begin(), answers[1].begin() + 10),
            Frame(kResetRecordReport, {0, 255, 12, 31, 23, 59}));

  // Without records the request gets no report at all, not a report of zeros.
  firmware.State().records.clear();
  EXPECT_TRUE(Send(firmware, Command(kStatisticsRequest)).empty());
}

TEST(FirmwareTest, ClearStatisticsClearsThenConfirms) {
  WatchdogFirmware firmware(64);
  firmware.State().records = {{24, 3, 15, 10, 5}};
  const auto answers = Send(firmware, Command(kClearStatisticsCommand));
  ASSERT_EQ(answers.size(), 1u);
  // The confirmation carries no data, only ID and code, so the state itself is checked as well to
  // show that the records are gone.
  EXPECT_EQ(std::vector<std::uint8_t>(answers[0].begin(), answers[0].begin() + 4),
            Frame(kStatisticsClearedReport));
  EXPECT_TRUE(firmware.State().records.empty());
}

TEST(FirmwareTest, SettingCommandsChangeTheStateAndAnswerNothing) {
  const FirmwareState start;  // sound on, countdown 4, version 3, delicate
  // Works on a copy of start, so an expected state differs from it only in what the change touches
  // and no case leaks into another.
  const auto with = [&](const std::function<void(FirmwareState&)>& change) {
    FirmwareState state = start;
    change(state);
    return state;
  };
  struct Case {
    const char* name;
    FirmwareState before;
    std::vector<std::uint8_t> command;
    FirmwareState after;
  };
  // A command that sets what start already holds begins from the opposite state, or doing nothing
  // would pass. Index 9 is the last one accepted; 10 leaves the state as it was.
  const std::vector<Case> cases = {
      {"sound off", start, Command(kSoundOffCommand), with([](auto& s) { s.sound = false; })},
      {"sound on", with([](auto& s) { s.sound = false; }), Command(kSoundOnCommand), start},
      {"countdown 9", start, Command(kCountdownCommand, {9}), with([](auto& s) { s.countdownIndex = 9; })},
      {"countdown out of range", start, Command(kCountdownCommand, {10}), start},
      {"aggressive", start, Command(kAggressiveModeCommand), with([](auto& s) { s.mode = kAggressiveMode; })},
      {"delicate", with([](auto& s) { s.mode = kAggressiveMode; }), Command(kDelicateModeCommand), start},
      {"disable", start, Command(kDisableCommand), with([](auto& s) { s.disabled = true; })},
      {"heartbeat", start, Command(kHeartbeat, {0, 24, 3, 15, 10, 5}), with([](auto& s) { s.heartbeats = 1; })},
      {"unknown code", start, Command({1, 2, 3}), start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchdogFirmware firmware(64);
    firmware.State() = c.before;
    EXPECT_TRUE(Send(firmware, c.command).empty());
    // The whole state is compared, so a command that also alters some other field fails its case.
    EXPECT_EQ(firmware.State(), c.after);
  }
}

TEST(FirmwareTest, HeartbeatEndsADisable) {
  WatchdogFirmware firmware(64);
  Send(firmware, Command(kDisableCommand));
  // Makes sure the disable took effect, since otherwise the last check would hold without the
  // heartbeat doing anything.
  ASSERT_TRUE(firmware.State().disabled);
  Send(firmware, Command(kHeartbeat, {0, 24, 3, 15, 10, 5}));
  EXPECT_FALSE(firmware.State().disabled);
}

TEST(FirmwareTest, ShortReportsCarryWhatFitsAndShortCommandsAreIgnored) {
  // Six bytes hold ID and code plus two settings: sound 1 and countdown 4, both defaults. Version
  // and mode no longer fit.
  WatchdogFirmware firmware(6);
  const auto answers = Send(firmware, Command(kSettingsRequest));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], Frame(kSettingsReport, {1, 4}));

  // One byte short of a full code: even a correct beginning of the settings request must get no
  // answer.
  const std::uint8_t tooShort[] = {0, kSettingsRequest.b1, kSettingsRequest.b2};
  EXPECT_TRUE(firmware.Receive(tooShort, sizeof tooShort).empty());
}

TEST(FirmwareTest, SettingsFromTheControlChannel) {
  FirmwareState state;
  // An accepted setting gives nullopt; a refused one gives a value.
  EXPECT_EQ(ApplySetting(state, "records", "24.3.15.10.5,1.2.3.4.5"), std::nullopt);
  EXPECT_EQ(state.records, (std::vector<ResetRecord>{{24, 3, 15, 10, 5}, {1, 2, 3, 4, 5}}));
  EXPECT_EQ(ApplySetting(state, "mode", "255"), std::nullopt);
  EXPECT_EQ(DescribeState(state),
            "sound=1 countdown=4 version=3 mode=255 records=24.3.15.10.5,1.2.3.4.5 heartbeats=0 disabled=0");
  EXPECT_EQ(ApplySetting(state, "records", ""), std::nullopt);
  EXPECT_TRUE(state.records.empty());

  // Each pair is refused for its own reason: four numbers where a record has five, 256 beyond a
  // byte, a negative number, a word for a number, an unknown key.
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"records", "24.3.15.10"}, {"records", "24.3.15.10.256"}, {"mode", "-1"}, {"sound", "x"}, {"colour", "1"}}) {
    SCOPED_TRACE(key + "=" + value);
    FirmwareState unchanged;
    EXPECT_NE(ApplySetting(unchanged, key, value), std::nullopt);
  }
}

TEST(ControlProtocolTest, WordsSurviveTheLineFormat) {
  // Words that could break a line of words: one with a space, one with the escape character
  // itself, one outside ASCII and one with a line's end.
  const std::vector<std::string> words = {"plug", "product=HID KESTRUNE", "name=100%", "Клавиатура", "a\nb"};
  const std::string line = EncodeLine(words);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(DecodeLine(line), words);

  // Escapes with no digit, with one digit, and with two characters that are not hex digits.
  for (const char* bad : {"a%", "a%4", "a%zz"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(DecodeLine(bad), std::nullopt);
  }
  // Both letter cases are read. An odd number of digits or a character that is not hex refuses the
  // whole text.
  EXPECT_EQ(ParseHexBytes("00ff7A"), (std::vector<std::uint8_t>{0, 255, 0x7a}));
  EXPECT_EQ(ParseHexBytes("0"), std::nullopt);
  EXPECT_EQ(ParseHexBytes("0g"), std::nullopt);
}

}  // namespace
}  // namespace emulator
