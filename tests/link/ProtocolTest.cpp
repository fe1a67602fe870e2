/*
 * Sends watchdog commands through ReportBuffers to a fake HID device and compares the recorded
 * bytes with the expected frames. SendReport works on state that outlives the call: OutReport
 * keeps the last command, and OutReportLength, as stored by the previous send, decides how much of
 * it is zeroed before the next one is laid over it. Several tests therefore send twice, or change
 * the device's length between sends, and the order of those calls is what they check. The later
 * tests cover the incoming buffer, filled by StoreInReport, and the text of a log line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FakeClock.h"
#include "FakeHid.h"
#include "WatchdogCodes.h"
#include "link/Protocol.h"

namespace {

using fakes::Bytes;
using namespace watchdog;
namespace codes = watchdog_codes;

// A device that records every report written to it.
struct Recorder {
  // The device is built from this same shared object, so it has to be declared first. Tests change
  // outputLength through it, and the next send on the device sees the new value.
  std::shared_ptr<fakes::PluggedDevice> plugged = std::make_shared<fakes::PluggedDevice>(kWatchdogProduct, kOutReportSize);
  fakes::FakeHidDevice device{plugged};
  // Needs at least one recorded write, since back() on an empty vector is undefined.
  const Bytes& Last() const { return plugged->writes.back(); }
  // The last write must hold 10 bytes or more; tests that set a shorter length compare Last()
  // instead.
  Bytes First10() const { return Bytes(Last().begin(), Last().begin() + 10); }
};

// Encoded as 24, 3, 15, 10, 5. The five values all differ, so two swapped fields would show up in
// a comparison.
const platform::LocalDateTime k15March2024At1005{2024, 3, 15, 10, 5, 0};

// Bytes 0 to 9 of a command: the report ID, the code, the given bytes, then the zero-fill.
Bytes First10Of(codes::Code code, std::initializer_list<std::uint8_t> after = {}) {
  // Frame gives report ID 0, three code bytes and then the given ones, so a countdown of 7 is 5
  // bytes long and gains five zeros here. A heartbeat's six values fill the 10 exactly; a seventh
  // would be cut off by the resize.
  Bytes first10 = codes::Frame(code, after);
  first10.resize(10, 0);
  return first10;
}
constexpr std::uint8_t kHold = codes::kHoldMarker;

struct CommandCase {
  const char* name;
  CommandBytes command;
  Bytes first10;
};

TEST(SendReportTest, EveryCommandWritesItsBytesOverAZeroedBuffer) {
  const std::vector<CommandCase> cases = {
      {"SettingsRequest", SettingsRequest(), First10Of(codes::kSettingsRequest)},
      {"StatisticsRequest", StatisticsRequest(), First10Of(codes::kStatisticsRequest)},
      {"Heartbeat", Heartbeat(false, k15March2024At1005), First10Of(codes::kHeartbeat, {0, 24, 3, 15, 10, 5})},
      {"Heartbeat with hold", Heartbeat(true, k15March2024At1005),
       First10Of(codes::kHeldHeartbeat, {kHold, 24, 3, 15, 10, 5})},
      {"ShutdownNotice", ShutdownNotice(), First10Of(codes::kShutdownNotice)},
      {"DisableCommand", DisableCommand(), First10Of(codes::kDisableCommand)},
      {"SoundOnCommand", SoundOnCommand(), First10Of(codes::kSoundOnCommand)},
      {"SoundOffCommand", SoundOffCommand(), First10Of(codes::kSoundOffCommand)},
      {"CountdownCommand 7", CountdownCommand(7), First10Of(codes::kCountdownCommand, {7})},
      {"AggressiveModeCommand", AggressiveModeCommand(), First10Of(codes::kAggressiveModeCommand)},
      {"DelicateModeCommand", DelicateModeCommand(), First10Of(codes::kDelicateModeCommand)},
      {"ClearStatisticsCommand", ClearStatisticsCommand(), First10Of(codes::kClearStatisticsCommand)},
  };
  for (const auto& c : cases) {
    // New buffers for each case, so a leftover byte can come from the heartbeat below and not from
    // the case before.
    ReportBuffers buffers;
    Recorder recorder;
    // A heartbeat first leaves date bytes behind: the zero-fill must clear them.
    buffers.SendReport(&recorder.device, Heartbeat(true, {2099, 12, 31, 23, 59, 0}));
    buffers.SendReport(&recorder.device, c.command);
    // An assertion that stops the test, because the two comparisons after it step 10 bytes into
    // the report.
    ASSERT_EQ(recorder.Last().size(), kOutReportSize) << c.name;
    EXPECT_EQ(recorder.First10(), c.first10) << c.name;
    EXPECT_EQ(Bytes(recorder.Last().begin() + 10, recorder.Last().end()), Bytes(kOutReportSize - 10, 0)) << c.name;
  }
}

TEST(SendReportTest, FirstCommandAfterStartReadsTheLengthAndWritesWithIt) {
  ReportBuffers buffers;
  Recorder recorder;
  EXPECT_EQ(buffers.OutReportLength, 0);
  buffers.SendReport(&recorder.device, SettingsRequest());
  EXPECT_EQ(buffers.OutReportLength, kOutReportSize);
  ASSERT_EQ(recorder.plugged->writes.size(), 1u);
  Bytes expected(kOutReportSize, 0);
  // The code is spelled out in numbers here, so this check does not lean on codes::Frame as the
  // others do.
  expected[1] = 90;
  expected[2] = 95;
  expected[3] = 70;
  EXPECT_EQ(recorder.Last(), expected);
}

TEST(SendReportTest, HeartbeatWithoutHoldAfterOneWithHoldCarriesZeroMarkers) {
  ReportBuffers buffers;
  Recorder recorder;
  buffers.SendReport(&recorder.device, Heartbeat(true, k15March2024At1005));
  EXPECT_EQ(recorder.First10(), First10Of(codes::kHeldHeartbeat, {kHold, 24, 3, 15, 10, 5}));
  buffers.SendReport(&recorder.device, Heartbeat(false, k15March2024At1005));
  EXPECT_EQ(recorder.First10(), First10Of(codes::kHeartbeat, {0, 24, 3, 15, 10, 5}));
}

// The byte is the year less 2000, modulo 256: 2256 gives 256, which wraps to 0, and 1999 gives -1,
// which wraps to 255. Month and day are checked too, to show that the wrap does not spill into the
// bytes beside it.
TEST(SendReportTest, HeartbeatYearWrapsAtTheByte) {
  const std::vector<std::pair<int, std::uint8_t>> years = {{2000, 0}, {2024, 24}, {2255, 255}, {2256, 0}, {1999, 255}};
  for (const auto& [year, encoded] : years) {
    ReportBuffers buffers;
    Recorder recorder;
    buffers.SendReport(&recorder.device, Heartbeat(false, {year, 1, 1, 0, 0, 0}));
    EXPECT_EQ(recorder.Last()[5], encoded) << year;
    EXPECT_EQ(recorder.Last()[6], 1) << year;
    EXPECT_EQ(recorder.Last()[7], 1) << year;
  }
}

// The heartbeat's clock is read after the capability read, once per heartbeat.
TEST(SendReportTest, HeartbeatReadsTheClockAfterTheCapabilities) {
  // Logs the calls that matter for the order into the caller's vector. It holds a reference, so
  // the vector must outlive the device.
  struct OrderDevice : platform::HidDevice {
    std::vector<std::string>& order;
    explicit OrderDevice(std::vector<std::string>& o) : order(o) {}
    const std::string& ProductString() const override { return product; }
    std::string Node() const override { return {}; }
    std::uint16_t OutputReportByteLength() override {
      order.push_back("caps");
      return 65;
    }
    void WriteReport(const std::uint8_t*, std::size_t) override { order.push_back("write"); }
    void WriteHeartbeat(const std::uint8_t*, std::size_t, HeartbeatNow) override { order.push_back("heartbeat"); }
    void StopStandingIn() override {}
    platform::Feeding TryToFeed() override { return platform::Feeding::Feeds; }
    std::string OtherFeeder() const override { return {}; }
    platform::WriteOutcome AwaitWrites(std::chrono::milliseconds) override { return {}; }
    std::string product = kWatchdogProduct;
  };
  std::vector<std::string> order;
  OrderDevice device(order);
  ReportBuffers buffers;
  // Passes a callable in place of finished bytes, which lets SendReport put off reading the time
  // until it needs the command. Comparing the whole vector also proves that nothing is called
  // twice and that this path uses WriteReport, not WriteHeartbeat.
  buffers.SendReport(&device, [&] {
    order.push_back("clock");
    return Heartbeat(false, k15March2024At1005);
  });
  EXPECT_EQ(order, (std::vector<std::string>{"caps", "clock", "write"}));
}

// Stored lengths 0 and 1 clear nothing before the next command; a length of 0 puts
// nothing on the wire, a length of 1 writes only the report ID byte.
TEST(SendReportTest, StoredLengthsZeroAndOne) {
  for (std::uint16_t length : {0, 1}) {
    ReportBuffers buffers;
    Recorder recorder;
    recorder.plugged->outputLength = length;
    buffers.SendReport(&recorder.device, CountdownCommand(9));
    EXPECT_EQ(buffers.OutReportLength, length);
    recorder.plugged->outputLength = 65;
    buffers.SendReport(&recorder.device, StatisticsRequest());  // nothing cleared before it
    // The 9 of the countdown is still in byte 4: the stored length left it uncleared, and the
    // statistics request overwrites bytes 1 to 3 alone.
    EXPECT_EQ(recorder.First10(), First10Of(codes::kStatisticsRequest, {9})) << length;
    if (length == 0) {
      EXPECT_EQ(recorder.plugged->writes.size(), 1u);
    } else {
      ASSERT_EQ(recorder.plugged->writes.size(), 2u);
      EXPECT_EQ(recorder.plugged->writes[0], Bytes{0});
    }
  }
}

// Bytes beyond the previous length are not cleared and keep an earlier command's value.
TEST(SendReportTest, BytesBeyondThePreviousLengthKeepEarlierValues) {
  ReportBuffers buffers;
  Recorder recorder;
  recorder.plugged->outputLength = 5;
  buffers.SendReport(&recorder.device, CountdownCommand(4));
  EXPECT_EQ(recorder.Last(), codes::Frame(codes::kCountdownCommand, {4}));
  recorder.plugged->outputLength = 10;
  buffers.SendReport(&recorder.device, SettingsRequest());  // clears bytes 1..4 only
  EXPECT_EQ(recorder.Last(), First10Of(codes::kSettingsRequest));
  recorder.plugged->outputLength = 3;
  // The whole heartbeat is laid into OutReport although 3 bytes go out, so its marker and date
  // stay in bytes 4 to 9 for the next send to uncover.
  buffers.SendReport(&recorder.device, Heartbeat(false, k15March2024At1005));
  EXPECT_EQ(recorder.Last(), (Bytes{0, codes::kHeartbeatB1, codes::kHeartbeatB2}));
  recorder.plugged->outputLength = 10;
  buffers.SendReport(&recorder.device, SettingsRequest());  // clears bytes 1..2 only
  // Byte 3 was not cleared either, but the settings code overwrites it. Bytes 4 to 9 still hold
  // the heartbeat's 0, 24, 3, 15, 10, 5.
  EXPECT_EQ(recorder.Last(), codes::Frame(codes::kSettingsRequest, {0, 24, 3, 15, 10, 5}));
}

// A device with a longer output report than the buffer gets the buffer's 65 bytes;
// nothing is read or written past OutReport.
TEST(SendReportTest, LongerOutputReportIsCutToTheBuffer) {
  ReportBuffers buffers;
  Recorder recorder;
  recorder.plugged->outputLength = 4096;
  buffers.SendReport(&recorder.device, Heartbeat(true, k15March2024At1005));
  buffers.SendReport(&recorder.device, SettingsRequest());
  // The stored length is the cut one, 65 and not 4096, which keeps the next send's zero-fill
  // inside the buffer.
  EXPECT_EQ(buffers.OutReportLength, kOutReportSize);
  EXPECT_EQ(recorder.Last().size(), kOutReportSize);
  EXPECT_EQ(recorder.First10(), First10Of(codes::kSettingsRequest));
}

// With a null device the command does not even reach OutReport: both the buffer and the stored
// length stay as constructed.
TEST(SendReportTest, NoDeviceWritesNothing) {
  ReportBuffers buffers;
  buffers.SendReport(nullptr, SettingsRequest());
  EXPECT_EQ(buffers.OutReportLength, 0);
  EXPECT_EQ(buffers.OutReport, (std::array<std::uint8_t, kOutReportSize>{}));
}

// Ten sevens fill elements 0 to 9, then a 5-byte frame replaces 0 to 4. Element 5 keeps its 7, and
// element 10, reached by neither, is still 0. The signature comes from elements 1 to 3, past the
// report ID.
TEST(InReportTest, DataIsCopiedFromElementZeroAndLaterElementsKeepTheirValues) {
  ReportBuffers buffers;
  const Bytes longReport(10, 7);
  buffers.StoreInReport(longReport.data(), longReport.size());
  const Bytes settings = codes::Frame(codes::kSettingsReport, {1});
  buffers.StoreInReport(settings.data(), settings.size());
  EXPECT_EQ(buffers.InReport[1], 90);
  EXPECT_EQ(buffers.InReport[4], 1);
  EXPECT_EQ(buffers.InReport[5], 7);
  EXPECT_EQ(buffers.InReport[10], 0);
  const codes::Code signature = codes::kSettingsReport;
  EXPECT_EQ(buffers.InSignature(), (Signature{signature.b1, signature.b2, signature.b3}));
}

TEST(InReportTest, DataLongerThanTheBufferFillsItAndStops) {
  ReportBuffers buffers;
  Bytes data(200);
  // With 200 values none wraps at 256, so each byte equals its index and the last element shows
  // exactly where the copy stopped.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  buffers.StoreInReport(data.data(), data.size());
  EXPECT_EQ(buffers.InReport[0], 0);
  EXPECT_EQ(buffers.InReport[kInReportSize - 1], static_cast<int>(kInReportSize - 1));
}

TEST(ReportLogLineTest, UpperCaseHexWithTheSpacesOfTheFormat) {
  const Bytes data{0, 90, 95, 90, 1, 0, 3, 255};
  // Two spaces follow the report ID, and each byte brings its own trailing space, so the line ends
  // in one. With no data just the prefix remains, and the null pointer is accepted with length 0.
  EXPECT_EQ(ReportLogLine(0, data.data(), data.size()), "R 00  00 5A 5F 5A 01 00 03 FF ");
  EXPECT_EQ(ReportLogLine(0xAB, nullptr, 0), "R AB  ");
}

}  // namespace
