// A copy of the program run from a folder that every user may write to (a sticky one,
// as /tmp): a KS.ini that another user put beside it chooses none of this user's
// options; the user's own file there does. Needs root (to make a file of another
// user's) and /dev/fuse.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "WithEmulator.h"

namespace {

namespace fs = std::filesystem;
using emulator::LoggedWrite;

constexpr uid_t kNobody = 65534;

bool HoldMarked(const LoggedWrite& write) { return write.bytes[3] != 0 || write.bytes[4] != 0; }

class PlantedSettingsTest : public e2e::WithEmulator<> {};

TEST_F(PlantedSettingsTest, AnotherUsersFileBesideTheExecutableIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a file of another user's";
  const fs::path bin = home_->BinFolder();
  fs::permissions(bin, fs::perms::all | fs::perms::sticky_bit);
  for (const bool planted : {true, false}) {
    SCOPED_TRACE(planted ? "another user's KS.ini" : "the user's own KS.ini");
    // The hold stored, which every heartbeat shows while it is on.
    Tick({"KS_COMMUNICATION"});
    const std::string ini = bin / "KS.ini";
    if (planted) {
      ASSERT_EQ(chown(ini.c_str(), kNobody, kNobody), 0);
    }
    const std::uint64_t from = NextSeq();
    const std::string watchdog = Ctl().Plug({}).node;
    // The delicate mode, in which the watchdog's settings report leaves the hold alone.
    Ctl().Call({"set", watchdog, "version=3", "mode=0"});
    const std::string run = planted ? "planted" : "own";
    program_ = home_->Start(run, "kestruned");
    ASSERT_TRUE(home_->WaitForLine(run, "ready", e2e::kDeadline)) << home_->Errors(run);
    std::vector<LoggedWrite> heartbeats;
    ASSERT_TRUE(e2e::WaitUntil([&] {
      const auto writes = e2e::WritesTo(Ctl().Log(from), watchdog);
      heartbeats.clear();
      std::copy_if(writes.begin(), writes.end(), std::back_inserter(heartbeats), e2e::IsHeartbeat);
      return heartbeats.size() >= 3;
    }));
    EXPECT_EQ(HoldMarked(heartbeats.back()), !planted) << home_->Errors(run);
    const std::string errors = home_->Errors(run);
    if (planted) {
      EXPECT_NE(errors.find("settings file beside the executable not used: " + ini + ": a file owned by another user"),
                std::string::npos)
          << errors;
      EXPECT_NE(errors.find("settings file: " + (bin.parent_path() / "config/kestrune/KS.ini").string()),
                std::string::npos)
          << errors;
    } else {
      EXPECT_NE(errors.find("settings file: " + ini + "\n"), std::string::npos) << errors;
    }
    program_.reset();
    Ctl().Unplug(watchdog);
    fs::remove(ini);
  }
}

}  // namespace
