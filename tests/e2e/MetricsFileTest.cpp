// The metrics file of a running program, against the emulator: it appears, a reader
// never catches it half written, its counts follow the heartbeat, the watchdog and the
// display adapters; and a folder that takes no file, or a full file system, costs the
// heartbeat nothing. kestrune without a display becomes kestruned and keeps the option.
// Needs root (for the emulator and the mounts) and /dev/fuse.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "HeartbeatPeriods.h"
#include "PrometheusText.h"
#include "WithEmulator.h"

namespace {

using namespace std::chrono_literals;
using fakes::ParsePrometheusText;
using fakes::PrometheusText;

constexpr char kFileName[] = "kestrune.prom";
constexpr int kReads = 200;
// Reads spread over more than one replacement of the file (every 5 s while only the
// counts grow), each soon after the last, and at once when a replacement begins.
constexpr int kReplacementsRead = 2;
constexpr int kReadSpacingMs = 50;
// Long enough for the rate to show through a loaded machine's late ticks.
constexpr double kRateSpanSeconds = 4;
constexpr int kHeartbeatsWatched = 12;

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A file system of the test's own on a folder, taken away at the end.
class TestMount {
 public:
  TestMount(const std::string& folder, unsigned long flags, const std::string& options) : folder_(folder) {
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~TestMount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;
  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string why_;
};

class MetricsFileTest : public e2e::WithEmulator<::testing::TestWithParam<const char*>> {
 protected:
  void SetUp() override {
    WithEmulator::SetUp();
    if (::testing::Test::IsSkipped()) return;
    folder_ = std::make_unique<emulator::TemporaryDirectory>("kestrune-textfile");
    path_ = (folder_->Path() / kFileName).string();
  }
  void TearDown() override {
    WithEmulator::TearDown();
    folder_.reset();
  }

  void StartProgram(const char* executable) {
    from_ = NextSeq();
    program_ = home_->Start("run", executable, {}, {"--metrics-file=" + path_});
    ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << Errors();
  }
  std::string Errors() const { return home_->Errors("run"); }

  PrometheusText Read() const { return ParsePrometheusText(ReadWhole(path_).value_or("")); }
  // Waits until the file, as a scraper would read it, shows what is asked.
  bool WaitForFile(const std::function<bool(const PrometheusText&)>& shows) const {
    return e2e::WaitUntil([&] {
      const PrometheusText text = Read();
      return text.Valid() && shows(text);
    });
  }
  static std::function<bool(const PrometheusText&)> Shows(const char* name, double value) {
    return [name, value](const PrometheusText& text) { return text.Value(name) == value; };
  }

  std::unique_ptr<emulator::TemporaryDirectory> folder_;
  std::string path_;
  std::uint64_t from_ = 0;
};

// Reads taken as fast as a busy scraper could, and above all while a replacement runs
// (its temporary file made, not yet renamed): each one a whole file.
void ReadWhileReplaced(const std::string& folder, const std::string& path) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  int reads = 0;
  int replacements = 0;
  const auto end = std::chrono::steady_clock::now() + e2e::kDeadline;
  while (reads < kReads || replacements < kReplacementsRead) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << reads << " reads, " << replacements << " replacements";
    pollfd ready{.fd = watch, .events = POLLIN, .revents = 0};
    ::poll(&ready, 1, kReadSpacingMs);
    alignas(inotify_event) char events[4096];
    for (ssize_t length; (length = ::read(watch, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if ((event->mask & IN_MOVED_TO) && event->len > 0 && std::string(event->name) == kFileName) ++replacements;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    const auto text = ReadWhole(path);
    ASSERT_TRUE(text) << "the file was missing at read " << reads;
    const PrometheusText parsed = ParsePrometheusText(*text);
    ASSERT_TRUE(parsed.Valid()) << "read " << reads << ": " << parsed.error << "\n" << *text;
    ++reads;
  }
  ::close(watch);
}

TEST_P(MetricsFileTest, FollowsTheHeartbeatTheWatchdogAndTheAdapters) {
  const std::string watchdog = Ctl().Plug({}).node;
  StartProgram(GetParam());
  ASSERT_TRUE(WaitForFile(Shows("kestrune_watchdog_fed", 1))) << Errors() << ReadWhole(path_).value_or("(none)");
  EXPECT_NE(Errors().find("metrics file: " + path_), std::string::npos) << Errors();
  const PrometheusText first = Read();
  ASSERT_TRUE(first.Find("kestrune_info"));
  EXPECT_EQ(first.Find("kestrune_info")->labels.at("node"), (emulator_->DevRoot() / watchdog).string());
  EXPECT_EQ(first.Value("kestrune_watchdog_present"), 1);

  ReadWhileReplaced(folder_->Path().string(), path_);

  // About two heartbeats a second, by the file's own clock.
  const PrometheusText before = Read();
  const double heartbeats = before.Value("kestrune_heartbeats_total").value_or(0);
  const double since = before.Value("kestrune_heartbeat_last_timestamp_seconds").value_or(0);
  PrometheusText after;
  ASSERT_TRUE(WaitForFile([&](const PrometheusText& text) {
    after = text;
    return text.Value("kestrune_heartbeat_last_timestamp_seconds").value_or(0) >= since + kRateSpanSeconds;
  }));
  const double rate = (after.Value("kestrune_heartbeats_total").value_or(0) - heartbeats) /
                      (after.Value("kestrune_heartbeat_last_timestamp_seconds").value_or(0) - since);
  EXPECT_GT(rate, 1.6);
  EXPECT_LT(rate, 2.4);
  EXPECT_EQ(after.Value("kestrune_write_errors_total"), 0);

  const double adapters = after.Value("kestrune_display_adapters").value_or(-1);
  Ctl().AddGpu({"vendor=10de", "device=1b80"});
  EXPECT_TRUE(WaitForFile(Shows("kestrune_display_adapters", adapters + 1))) << Errors();

  Ctl().Unplug(watchdog);
  EXPECT_TRUE(WaitForFile([](const PrometheusText& text) {
    return text.Value("kestrune_watchdog_present") == 0 && text.Value("kestrune_watchdog_fed") == 0;
  })) << Errors();
  EXPECT_EQ(Read().Find("kestrune_info")->labels.at("node"), "");

  Ctl().Plug({});
  EXPECT_TRUE(WaitForFile(Shows("kestrune_watchdog_fed", 1))) << Errors();

  // The program gone, the file stays and says so.
  EXPECT_EQ(program_->Terminate(), 0);
  const PrometheusText last = Read();
  ASSERT_TRUE(last.Valid()) << last.error;
  EXPECT_EQ(last.Value("kestrune_watchdog_fed"), 0);
  EXPECT_EQ(last.Value("kestrune_watchdog_present"), 1);
}

INSTANTIATE_TEST_SUITE_P(Fronts, MetricsFileTest, ::testing::Values("kestruned", "kestrune"),
                         [](const auto& info) { return std::string(info.param); });

using MetricsFileFailureTest = MetricsFileTest;

// A folder the program may not write to: logged once, the heartbeat untouched.
TEST_F(MetricsFileFailureTest, AReadOnlyFolderLeavesTheHeartbeatUntouched) {
  TestMount readOnly(folder_->Path().string(), MS_RDONLY, "size=64k");
  if (!readOnly.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << readOnly.Why();
  const std::string watchdog = Ctl().Plug({}).node;
  StartProgram("kestruned");
  const auto writes = e2e::WaitForHeartbeats(Ctl(), *program_, watchdog, from_, kHeartbeatsWatched);
  const e2e::HeartbeatPeriods periods = e2e::PeriodsOf(writes);
  ASSERT_GE(periods.heartbeats, static_cast<std::size_t>(kHeartbeatsWatched)) << Errors();
  EXPECT_LT(periods.longest, e2e::kLongestFairPeriod);
  EXPECT_TRUE(program_->Running());
  const std::string errors = Errors();
  const std::string refused = "metrics file " + path_ + ": cannot be written (Read-only file system)";
  const auto first = errors.find(refused);
  EXPECT_NE(first, std::string::npos) << errors;
  EXPECT_EQ(errors.find(refused, first + 1), std::string::npos) << "logged more than once: " << errors;
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// A full file system: logged once, the heartbeat untouched, and once there is room the
// file is written again.
TEST_F(MetricsFileFailureTest, AFullFileSystemLeavesTheHeartbeatUntouchedUntilThereIsRoom) {
  TestMount small(folder_->Path().string(), 0, "size=64k");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.Why();
  const std::string filler = (folder_->Path() / "filler").string();
  {
    std::ofstream fill(filler, std::ios::binary);
    const std::string block(4096, '.');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) fill.flush();
  }
  const std::string watchdog = Ctl().Plug({}).node;
  StartProgram("kestruned");
  ASSERT_TRUE(home_->WaitForLine("run", "metrics file " + path_ + ": cannot be written (No space left on device); the program runs on and tries again",
                                 e2e::kDeadline))
      << Errors();
  const auto writes = e2e::WaitForHeartbeats(Ctl(), *program_, watchdog, from_, kHeartbeatsWatched);
  const e2e::HeartbeatPeriods periods = e2e::PeriodsOf(writes);
  ASSERT_GE(periods.heartbeats, static_cast<std::size_t>(kHeartbeatsWatched)) << Errors();
  EXPECT_LT(periods.longest, e2e::kLongestFairPeriod);
  // Nothing of a half-written file is left to fill the disk further.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_->Path()), std::filesystem::directory_iterator()), 1);

  std::filesystem::remove(filler);
  EXPECT_TRUE(home_->WaitForLine("run", "metrics file " + path_ + ": written again", e2e::kDeadline)) << Errors();
  EXPECT_TRUE(WaitForFile(Shows("kestrune_watchdog_fed", 1))) << Errors();
  const std::string errors = Errors();
  EXPECT_EQ(errors.find("cannot be written", errors.find("cannot be written") + 1), std::string::npos) << errors;
}

}  // namespace
