// kestruned as a systemd service sees it: what the service manager hears through
// NOTIFY_SOCKET, and the log's priorities when standard error is the journal. Needs
// root and /dev/fuse.

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "NotifySocket.h"
#include "WithEmulator.h"

namespace {

namespace fs = std::filesystem;

// Runs kestruned against emulated watchdogs and checks what it reports outward. One test listens
// on a notify socket for status, readiness and stop messages; the other reads the log lines with
// their priority prefixes. Both start the program before any watchdog is plugged in, then plug and
// unplug one and wait for the matching report at each step, so every expected text depends on the
// step before it.
class ServiceTest : public e2e::WithEmulator<> {
 protected:
  std::string Node(const std::string& name) const { return (emulator_->DevRoot() / name).string(); }
  fs::path Home() const { return home_->BinFolder().parent_path(); }
};

TEST_F(ServiceTest, StatusNamesTheWatchdogFedAndTheStopIsAnnounced) {
  NotifySocket manager;
  ASSERT_TRUE(manager.Bound());
  // The socket must be bound by now, because the program gets its address through this environment
  // variable.
  program_ = home_->Start("run", "kestruned", {manager.Variable()});
  std::string seen;
  const std::string waiting = "STATUS=no watchdog: waiting for one";
  ASSERT_TRUE(manager.WaitFor(waiting, e2e::kDeadline, &seen)) << seen << home_->Errors("run");
  ASSERT_TRUE(manager.WaitFor("READY=1", e2e::kDeadline, &seen)) << seen;

  const std::string watchdog = Ctl().Plug({}).node;
  const std::string feeding = "STATUS=feeding " + Node(watchdog) + " (HID KESTRUNE)";
  EXPECT_TRUE(manager.WaitFor(feeding, e2e::kDeadline, &seen)) << seen;
  Ctl().Unplug(watchdog);
  EXPECT_TRUE(manager.WaitFor(waiting, e2e::kDeadline, &seen)) << seen;

  const std::string again = Ctl().Plug({}).node;
  EXPECT_TRUE(manager.WaitFor("STATUS=feeding " + Node(again) + " (HID KESTRUNE)", e2e::kDeadline, &seen)) << seen;
  // Sent only after the wait for the feeding status, so the stop is announced by a program that
  // has a watchdog.
  kill(program_->Pid(), SIGTERM);
  EXPECT_TRUE(manager.WaitFor("STOPPING=1", e2e::kDeadline, &seen)) << seen;
  // A timeout yields an empty optional, which is unequal to 0 and so fails here too.
  EXPECT_EQ(program_->WaitExit(e2e::kDeadline), 0) << home_->Errors("run");
}

// journald takes standard error as the journal only while JOURNAL_STREAM names it: the
// file is made first, so that the variable can name it.
TEST_F(ServiceTest, TheJournalHearsEachDeviceEventAtItsLevelWithNodeAndProduct) {
  // The name has to match the "run" passed to Start below, whose standard error the variable must
  // describe.
  const fs::path errors = Home() / "run.err";
  std::ofstream(errors).close();
  struct stat status {};
  ASSERT_EQ(stat(errors.c_str(), &status), 0);
  // Device and inode in decimal, joined by a colon: device 2049 and inode 131 give
  // "JOURNAL_STREAM=2049:131".
  const std::string stream = "JOURNAL_STREAM=" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  program_ = home_->Start("run", "kestruned", {stream});
  const auto logged = [this](const std::string& line) {
    return home_->WaitForLine("run", line, e2e::kDeadline);
  };
  // The prefixes are syslog priorities: 3 error, 4 warning, 5 notice, 6 informational.
  ASSERT_TRUE(logged("<5>no watchdog at start: waiting for one to be plugged in")) << home_->Errors("run");
  ASSERT_TRUE(logged("<6>ready")) << home_->Errors("run");

  const std::string watchdog = Ctl().Plug({}).node;
  const std::string device = Node(watchdog) + " (HID KESTRUNE)";
  EXPECT_TRUE(logged("<6>watchdog found: " + device)) << home_->Errors("run");
  WaitForWrites(watchdog, 3);
  Ctl().Call({"writes", watchdog, "fail"});
  // Waiting for this line before writes work again ensures that a write has failed, without which
  // there is no recovery to log.
  EXPECT_TRUE(logged("<3>" + device + ": writes fail: Input/output error")) << home_->Errors("run");
  Ctl().Call({"writes", watchdog, "work"});
  EXPECT_TRUE(logged("<6>" + device + ": writes work again")) << home_->Errors("run");
  Ctl().Unplug(watchdog);
  EXPECT_TRUE(logged("<4>watchdog lost: " + device)) << home_->Errors("run");
}

}  // namespace
