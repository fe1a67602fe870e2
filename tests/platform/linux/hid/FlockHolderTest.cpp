/*
 * Feeds literal text to three parsers and compares what they return, so no real lock, process or
 * account is needed. One test takes lock-table text plus a device and inode to a PID; the other
 * takes process status text to an effective UID, and account text plus a UID to a name.
 */
#include "platform/linux/hid/FlockHolder.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <optional>
#include <string>

namespace {

using platform::linux_backend::EffectiveUidIn;
using platform::linux_backend::FlockHolderIn;
using platform::linux_backend::UserNameIn;

// The file the tests look for: device 0:2c (a FUSE mount), inode 1001.
const dev_t kDevice = makedev(0, 0x2c);
// Decimal in the lock text, unlike the device numbers before it, which are hex: 00:2c:1001.
constexpr ino_t kInode = 1001;

struct LocksCase {
  std::string name;
  std::string procLocks;
  // Empty when no line yields a usable PID, be it a waiter, a PID of -1 or garbled text.
  std::optional<pid_t> holder;
};

TEST(FlockHolderTest, FindsTheHolderOfTheFilesExclusiveFlock) {
  const std::vector<LocksCase> cases = {
      {"Held", "1: FLOCK  ADVISORY  WRITE 4321 00:2c:1001 0 EOF\n", 4321},
      {"AmongOthers",
       "1: POSIX  ADVISORY  WRITE 11 00:2c:1001 0 EOF\n"
       "2: OFDLCK ADVISORY  READ  -1 00:2c:1001 0 EOF\n"
       "3: FLOCK  ADVISORY  WRITE 12 00:2c:1002 0 EOF\n"
       "4: FLOCK  ADVISORY  WRITE 13 00:2d:1001 0 EOF\n"
       "5: FLOCK  ADVISORY  READ  14 00:2c:1001 0 EOF\n"
       "6: FLOCK  ADVISORY  WRITE 15 00:2c:1001 0 EOF\n",
       15},
      // A lock waited for is listed under the one that holds it.
      {"WaiterLeftOut",
       "1: FLOCK  ADVISORY  WRITE 21 00:2c:1001 0 EOF\n"
       "1: -> FLOCK  ADVISORY  WRITE 22 00:2c:1001 0 EOF\n",
       21},
      {"WaiterAlone", "1: -> FLOCK  ADVISORY  WRITE 22 00:2c:1001 0 EOF\n", std::nullopt},
      // A holder in a PID namespace this process cannot see.
      {"PidNotSeen", "1: FLOCK  ADVISORY  WRITE -1 00:2c:1001 0 EOF\n", std::nullopt},
      {"Nothing", "", std::nullopt},
      {"Garbled", "1: FLOCK ADVISORY WRITE x 00:2c:1001\n1: FLOCK\n::::\n", std::nullopt},
      {"InodeWithJunk", "1: FLOCK  ADVISORY  WRITE 31 00:2c:1001x 0 EOF\n", std::nullopt},
      {"NoFinalLineEnd", "1: FLOCK  ADVISORY  WRITE 41 00:2c:1001 0 EOF", 41},
  };
  for (const LocksCase& c : cases) {
    EXPECT_EQ(FlockHolderIn(c.procLocks, kDevice, kInode), c.holder) << c.name;
  }
  // Matches only if the major is read as hex: 103 is 259, not one hundred and three.
  EXPECT_EQ(FlockHolderIn("1: FLOCK  ADVISORY  WRITE 7 103:02:5 0 EOF\n", makedev(0x103, 2), 5), 7)
      << "a major number past two hex digits";
}

TEST(FlockHolderTest, ReadsTheEffectiveUserAndItsName) {
  // The second Uid number is the effective one, so 998 is expected and not the real UID 0.
  EXPECT_EQ(EffectiveUidIn("Name:\tkestruned\nUid:\t0\t998\t998\t998\nGid:\t0\t0\t0\t0\n"), 998U);
  EXPECT_EQ(EffectiveUidIn("Name:\tx\n"), std::nullopt);
  EXPECT_EQ(EffectiveUidIn("Uid:\t0\n"), std::nullopt);

  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "broken line\n"
      ":x:997:997::/:/bin/false\n"
      "kestrune:x:998:998:Kestrune watchdog service:/var/lib/kestrune:/usr/sbin/nologin";
  EXPECT_EQ(UserNameIn(passwd, 0), "root");
  // Found only by getting past the broken line and reading a last line that has no line end.
  EXPECT_EQ(UserNameIn(passwd, 998), "kestrune");
  EXPECT_EQ(UserNameIn(passwd, 997), "") << "a line without a name";
  EXPECT_EQ(UserNameIn(passwd, 1000), "");
}

}  // namespace
