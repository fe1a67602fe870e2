// Commands to the running instance, from the command line to the watchdog: the real
// executables against the emulator, headless and under an X server of the test's own.
// Needs root and /dev/fuse; the GUI case Xvfb as well.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HeartbeatPeriods.h"
#include "MadeLocale.h"
#include "RunProgram.h"
#include "WithEmulator.h"
#include "XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using emulator::LoggedWrite;

using namespace watchdog_codes;
// Serves as both the user and the group id that AskAsNobody drops to.
constexpr uid_t kNobody = 65534;
// What the instance gives a client for its request line.
constexpr auto kRequestDeadline = std::chrono::seconds(2);

// An exitCode of -1 means that the client had not ended by the deadline, so a hang fails a check
// for 0, 1, 2 or 3 alike.
struct CommandResult {
  int exitCode = -1;
  std::string output;
  std::string errors;
};

// Start fills watchdog_, from_ and program_, and Writes, Received and Errors read what it set up.
// Command needs no instance: run before Start, it shows what a client says when nobody answers.
class InstanceControlTest : public e2e::WithEmulator<> {
 protected:
  // A watchdog with these settings, and the program fed through it once it is ready.
  void Start(const std::string& program, const std::vector<std::string>& settings = {},
             const std::vector<std::string>& environment = {}) {
    // Taken before the watchdog is plugged in, so Writes(from_) holds the program's start-up
    // requests too, not just what a test asks for later.
    from_ = NextSeq();
    watchdog_ = Ctl().Plug({}).node;
    // The settings go into the emulated device before the program starts, so the first report the
    // program gets already carries them.
    if (!settings.empty()) {
      std::vector<std::string> call = {"set", watchdog_};
      call.insert(call.end(), settings.begin(), settings.end());
      Ctl().Call(call);
    }
    program_ = home_->Start("run", program, environment);
    ASSERT_TRUE(home_->WaitForLine("run", "ready", e2e::kDeadline)) << Errors();
    // The settings report has come once the status names the firmware's version.
    ASSERT_TRUE(e2e::WaitUntil([this] { return Command({"status"}).output.find("firmware version: unknown") == std::string::npos; }))
        << Errors();
  }

  // Runs kestrune as a client beside the instance, whichever executable that instance is, waits
  // for its end and gathers what it printed. A test with a display passes the same environment
  // here as to Start.
  CommandResult Command(const std::vector<std::string>& words, const std::vector<std::string>& environment = {}) {
    // A fresh run name for each call (command1, command2 and so on) keeps a polled status from
    // reading what an earlier client printed.
    const std::string run = "command" + std::to_string(++commands_);
    const auto client = home_->Start(run, "kestrune", environment, words);
    CommandResult result;
    result.exitCode = client->WaitExit(e2e::kDeadline).value_or(-1);
    result.output = home_->Output(run);
    result.errors = home_->Errors(run);
    return result;
  }

  std::vector<LoggedWrite> Writes(std::uint64_t from) { return e2e::WritesTo(Ctl().Log(from), watchdog_); }
  // Fetches the log again on each try, as the write may reach the watchdog after the client has
  // its answer. Take from just before the command, or an older write with the same code will
  // satisfy it.
  bool Received(e2e::Code code, std::uint64_t from) {
    return e2e::WaitUntil([&] {
      const auto writes = Writes(from);
      return std::any_of(writes.begin(), writes.end(), [&](const LoggedWrite& w) { return e2e::HasCode(w, code); });
    });
  }
  std::string Errors() const { return home_->Errors("run"); }
  fs::path SocketPath() const { return home_->RuntimeFolder() / "kestrune" / "Kestrune.sock"; }

  std::string watchdog_;
  std::uint64_t from_ = 0;
  int commands_ = 0;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What Python's own JSON parser reads in the text: the values of those keys ("a.b" for
// a key in an object), one to a line in Python's form, or its error.
std::string ParsedAsJson(const std::string& text, const std::vector<std::string>& keys) {
  const emulator::TemporaryDirectory folder("kestrune-json");
  const fs::path input = folder.Path() / "answer.json";
  // The unnamed stream is closed at the end of this statement, so the whole text is in the file
  // before Python opens it.
  std::ofstream(input) << text;
  std::string script = "import json, sys\nvalue = json.load(open(sys.argv[1]))\n";
  for (const std::string& key : keys) {
    std::string path;
    // Turns a dotted key into Python subscripts. For "watchdog.present" the first dot is at 8,
    // giving ['watchdog'], and start becomes 9; no further dot is found, so min gives the size,
    // 16, and ['present'] follows; start is then 17 and the loop ends. Keys go into the script
    // unescaped, so they must hold no quote or backslash.
    for (std::size_t start = 0; start <= key.size();) {
      const std::size_t dot = std::min(key.find('.', start), key.size());
      path += "['" + key.substr(start, dot - start) + "']";
      start = dot + 1;
    }
    script += "print(value" + path + ")\n";
  }
  const fs::path output = folder.Path() / "parsed";
  // Text that is not JSON, or a key that is missing, makes Python exit non-zero; the "failed: " in
  // front then makes the comparison fail with the reason in view.
  const auto exitCode = RunProgram({"/usr/bin/python3", "-c", script, input.string()}, output.string(), output.string());
  return (exitCode == 0 ? "" : "failed: ") + emulator::ReadTextFile(output.string());
}

TEST_F(InstanceControlTest, StatusShowsTheWatchdogsSettingsAndTheNodeFed) {
  // The device counts the countdown from zero: its 6 must come out as 7 min below, in the plain
  // text and in the JSON alike. Its mode 0 reads as delicate.
  Start("kestruned", {"version=3", "sound=1", "countdown=6", "mode=0"});
  const CommandResult status = Command({"status"});
  EXPECT_EQ(status.exitCode, 0) << status.errors;
  for (const std::string line : {"firmware version: 3\n", "sound: on\n", "countdown: 7 min\n", "mode: delicate\n",
                                  "hold: off\n"}) {
    EXPECT_TRUE(Contains(status.output, line)) << line << " in\n" << status.output;
  }
  EXPECT_TRUE(Contains(status.output, "watchdog: present, fed through ")) << status.output;
  EXPECT_TRUE(Contains(status.output, watchdog_)) << status.output;
  // The same facts for a script.
  const CommandResult json = Command({"status", "--json"});
  EXPECT_EQ(json.exitCode, 0) << json.errors;
  // Python's form tells the types apart: True and False are JSON booleans, 3 and 7 numbers or
  // strings of digits, and the last "none" a string, since a JSON null would print as None.
  EXPECT_EQ(ParsedAsJson(json.output, {"watchdog.present", "firmware_version", "sound", "countdown_minutes", "mode",
                                       "hold", "reboot_countdown.state"}),
            "True\n3\nTrue\n7\ndelicate\nFalse\nnone\n")
      << json.output;
  // The JSON gives the node as a path; just its last part is known from the plug, hence the check
  // of the ending.
  EXPECT_TRUE(ParsedAsJson(json.output, {"watchdog.node"}).ends_with("/" + watchdog_ + "\n")) << json.output;
  // The emulator's bus holds no display adapter: the census's -1 is said in words.
  EXPECT_TRUE(Contains(status.output, "display adapters: no display adapter found, none stored\n")) << status.output;
  // The line breaks at both ends make this match one whole line of the log, not a part of a longer
  // one.
  EXPECT_TRUE(Contains(Errors(), "\ndisplay adapters: no display adapter found\n")) << Errors();
}

// The printed text is checked twice: as the command's own output, and as a line of the status
// asked for afterwards.
struct DeviceCase {
  std::string name;
  std::vector<std::string> words;
  e2e::Code code;
  std::string printed;
};

TEST_F(InstanceControlTest, DeviceCommandsReachTheWatchdogAsTheControlsDo) {
  // Sound starts on and the mode delicate, so "sound off" and "mode aggressive" below are real
  // changes whose effect the status can show.
  Start("kestruned", {"sound=1", "mode=0"});
  const std::vector<DeviceCase> cases = {
      {"SoundOff", {"sound", "off"}, kSoundOffCommand, "sound: off\n"},
      {"Countdown", {"countdown", "3"}, kCountdownCommand, "countdown: 3 min\n"},
      {"Aggressive", {"mode", "aggressive"}, kAggressiveModeCommand, "mode: aggressive\n"},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so that a write caused by an earlier command cannot pass for this
    // one's.
    const std::uint64_t from = NextSeq();
    const CommandResult result = Command(c.words);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, c.printed);
    EXPECT_TRUE(Received(c.code, from)) << Errors();
    EXPECT_TRUE(Contains(Command({"status"}).output, c.printed));
  }
}

TEST_F(InstanceControlTest, ClearStatsDeletesTheRecordsWithoutAsking) {
  Start("kestruned", {"records=24.3.15.10.5,25.1.2.3.4"});
  // Start waits for the settings, not for the records, which may come later. Without this wait the
  // "no records" expected at the end could be true before anything was cleared.
  ASSERT_TRUE(e2e::WaitUntil([this] { return Command({"stats"}).output != "no records\n"; }));
  const std::uint64_t from = NextSeq();
  const CommandResult cleared = Command({"clear-stats"});
  EXPECT_EQ(cleared.exitCode, 0) << cleared.errors;
  EXPECT_TRUE(Received(kClearStatisticsCommand, from)) << Errors();
  const CommandResult stats = Command({"stats"});
  EXPECT_EQ(stats.exitCode, 0);
  EXPECT_EQ(stats.output, "no records\n");
}

TEST_F(InstanceControlTest, SaveStatsWritesTheRecordsToTheFileGiven) {
  Start("kestruned", {"records=24.3.15.10.5"});
  ASSERT_TRUE(e2e::WaitUntil([this] { return Command({"stats"}).output != "no records\n"; }));
  const emulator::TemporaryDirectory folder("kestrune-saved");
  // The spaces check that the path reaches the instance as one argument and is not cut at a blank.
  const fs::path file = folder.Path() / "records with space.txt";
  const CommandResult saved = Command({"save-stats", file.string()});
  EXPECT_EQ(saved.exitCode, 0) << saved.errors;
  const std::string text = emulator::ReadTextFile(file.string());
  // One record was stored, so the file must hold exactly one line end.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;

  // The parent folder does not exist, so the file cannot be created. The client must report that
  // with code 1, while the instance lives on.
  const CommandResult refused = Command({"save-stats", (folder.Path() / "missing" / "x.txt").string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_FALSE(refused.errors.empty());
  EXPECT_TRUE(program_->Running()) << "a failed save ends nothing";
}

TEST_F(InstanceControlTest, QuitSendsTheDisableCommandAndEndsTheInstance) {
  Start("kestruned");
  const std::uint64_t from = NextSeq();
  const CommandResult quit = Command({"quit"});
  EXPECT_EQ(quit.exitCode, 0) << quit.errors;
  EXPECT_EQ(program_->WaitExit(e2e::kDeadline).value_or(-1), 0) << Errors();
  EXPECT_TRUE(Received(kDisableCommand, from)) << Errors();
  // The program has ended by now, so no later write can follow and the last one in the log is
  // final.
  EXPECT_TRUE(e2e::HasCode(Writes(from).back(), kDisableCommand)) << "the disable command is the last word";
}

struct ErrorCase {
  std::string name;
  std::vector<std::string> words;
  int exitCode;
  std::string said;
};

// Three exit codes are kept apart: 3 when no instance runs, 2 when the words themselves are wrong,
// 1 when a well-formed command cannot be carried out.
TEST_F(InstanceControlTest, ErrorsAreClearAndExitNonZero) {
  // Must come before Start, while there is no instance to answer.
  const CommandResult none = Command({"status"});
  EXPECT_EQ(none.exitCode, 3);
  EXPECT_TRUE(Contains(none.errors, "no instance of the program is running")) << none.errors;

  Start("kestruned");
  const std::vector<ErrorCase> cases = {
      {"UnknownCommand", {"frobnicate"}, 2, "unknown command: frobnicate"},
      {"CountdownOutOfRange", {"countdown", "11"}, 2, "countdown out of range"},
      {"UnknownOption", {"option", "nonsense", "on"}, 2, "unknown option: nonsense"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = Command(c.words);
    EXPECT_EQ(result.exitCode, c.exitCode);
    // One line naming the problem, then where to read more, as GNU's programs say it.
    EXPECT_TRUE(result.errors.starts_with("kestrune: " + c.said)) << result.errors;
    EXPECT_TRUE(result.errors.ends_with("\nTry 'kestrune --help' for more information.\n")) << result.errors;
    // Two line ends together with the checked start and ending mean that nothing else is printed,
    // such as a usage text.
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 2) << result.errors;
  }
  Ctl().Unplug(watchdog_);
  // The instance notices the unplugging in its own time; a command sent before that could still
  // find the watchdog present.
  ASSERT_TRUE(e2e::WaitUntil([this] { return Contains(Command({"status"}).output, "watchdog: absent"); }));
  const CommandResult absent = Command({"sound", "off"});
  EXPECT_EQ(absent.exitCode, 1);
  EXPECT_TRUE(Contains(absent.errors, "no watchdog present")) << absent.errors;
}

TEST_F(InstanceControlTest, ASecondStartWithoutACommandStillSaysSoAndEndsWithZero) {
  Start("kestruned");
  const auto second = home_->Start("second", "kestruned");
  EXPECT_EQ(second->WaitExit(e2e::kDeadline).value_or(-1), 0);
  // The log says in Russian that the program is already running.
  EXPECT_TRUE(Contains(home_->Errors("second"), "Программа уже запущена")) << home_->Errors("second");
}

// The outcome of a forked process that asked the instance as another user.
enum AsNobody { kConnectRefused = 10, kRefusedByTheInstance = 11, kServed = 12, kOther = 13 };

// Asks from a forked child, because giving up root cannot be undone and the test still needs it.
// The outcome comes back as the child's exit code. Each path in the child ends in _exit, so the
// copied fixture is not torn down and no exit handlers run there.
int AskAsNobody(const std::string& socketPath) {
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first: once the user id is no longer root's, setgid would be refused.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(kOther);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address and the copy of one byte less than its size keep the path terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // EACCES means that the modes of the folders or the socket kept the client out; a missing
    // socket or one nobody listens on counts as kOther, so it cannot pass for a refusal.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      _exit(errno == EACCES ? kConnectRefused : kOther);
    }
    // The instance refuses at once and closes, maybe before the request is written:
    // its answer is read all the same.
    signal(SIGPIPE, SIG_IGN);
    const char request[] = "sound off\n";
    if (write(fd, request, sizeof request - 1) < 0 && errno != EPIPE) _exit(kOther);
    // At most 255 bytes are read into it, so the text stays terminated for strncmp. Once it is
    // full, the read below asks for zero bytes, gets 0 and ends the loop.
    char reply[256] = {};
    std::size_t got = 0;
    ssize_t n = 0;
    while ((n = read(fd, reply + got, sizeof reply - 1 - got)) > 0) got += static_cast<std::size_t>(n);
    // The 23 characters are the whole of the expected text: 5 for "error", 1 for the line break,
    // 17 for "permission denied".
    if (std::strncmp(reply, "error\npermission denied", 23) == 0) _exit(kRefusedByTheInstance);
    _exit(std::strncmp(reply, "ok", 2) == 0 ? kServed : kOther);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal has no exit code and counts as kOther.
  return WIFEXITED(status) ? WEXITSTATUS(status) : kOther;
}

TEST_F(InstanceControlTest, AnotherUsersRequestIsRefused) {
  Start("kestruned", {"sound=1"});
  struct stat status {};
  ASSERT_EQ(stat(SocketPath().c_str(), &status), 0);
  // The mask takes in the set-id and sticky bits as well, so the mode must be exactly read and
  // write for the owner.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const std::uint64_t from = NextSeq();
  // The modes keep another user out first.
  EXPECT_EQ(AskAsNobody(SocketPath().string()), kConnectRefused);
  // Opened to all, the instance still refuses the peer it sees.
  const std::vector<fs::path> path = {home_->RuntimeFolder().parent_path(), home_->RuntimeFolder(),
                                      SocketPath().parent_path()};
  // Connecting needs search permission on the folders leading to the socket and write permission
  // on the socket itself, so both are opened to reach the instance's own check of the peer.
  for (const fs::path& folder : path) fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(SocketPath(), fs::perms::all, fs::perm_options::add);
  EXPECT_EQ(AskAsNobody(SocketPath().string()), kRefusedByTheInstance);
  for (const fs::path& folder : path) fs::permissions(folder, fs::perms::others_exec, fs::perm_options::remove);

  // The start-up's own requests may still be going out: only the refused command must not.
  EXPECT_FALSE(Received(kSoundOffCommand, from)) << "the refused command reached the watchdog";
  EXPECT_TRUE(Contains(Command({"status"}).output, "sound: on\n"));
  EXPECT_TRUE(Contains(Errors(), "control request refused: the peer is another user")) << Errors();
}

// Gives a non-blocking socket, so that neither a read nor a send on it can hang the test, or -1 on
// failure. The caller closes it.
int ConnectTo(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits until the instance closes its end; false when it does not by the deadline.
bool ClosedByTheInstance(int fd) {
  const auto end = std::chrono::steady_clock::now() + e2e::kDeadline;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    // Waits in steps of 100 ms so that the deadline is looked at again. The peer hanging up wakes
    // poll without being asked for.
    pollfd watched{fd, POLLIN, 0};
    if (poll(&watched, 1, 100) <= 0) continue;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // Any answer is read and dropped until the end shows. An error such as ECONNRESET, which comes
    // when the peer closes with bytes still unread, counts as closed too.
    if (got == 0 || (got < 0 && errno != EAGAIN)) return true;
  }
  return false;
}

TEST_F(InstanceControlTest, BadAndSilentClientsChangeNothingWhileTheHeartbeatGoesOn) {
  Start("kestruned", {"sound=1"});
  const std::uint64_t from = NextSeq();
  const auto started = std::chrono::steady_clock::now();

  const int silent = ConnectTo(SocketPath());
  ASSERT_GE(silent, 0);
  const int partial = ConnectTo(SocketPath());
  ASSERT_GE(partial, 0);
  // No line end follows, so to the instance the request stays unfinished, though its words would
  // make a valid command.
  ASSERT_EQ(write(partial, "sound off", 9), 9);
  const int malformed = ConnectTo(SocketPath());
  ASSERT_GE(malformed, 0);
  // The two spaces between the words are what makes this line malformed.
  ASSERT_EQ(write(malformed, "sound  off\n", 11), 11);
  EXPECT_TRUE(ClosedByTheInstance(malformed));

  // A megabyte without a line's end, as fast as the instance takes it.
  const int oversized = ConnectTo(SocketPath());
  ASSERT_GE(oversized, 0);
  const std::string megabyte(1 << 20, 's');
  std::size_t sent = 0;
  while (sent < megabyte.size()) {
    pollfd watched{oversized, POLLOUT, 0};
    // Gives up when the instance has taken nothing for two seconds, so a full socket buffer cannot
    // stall the test.
    if (poll(&watched, 1, 2000) <= 0) break;
    // MSG_NOSIGNAL turns the instance's closing into an error return, which ends the loop; SIGPIPE
    // would kill the test program.
    const ssize_t n = send(oversized, megabyte.data() + sent, megabyte.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  EXPECT_LT(sent, megabyte.size()) << "the instance read a megabyte it should have refused";
  EXPECT_TRUE(ClosedByTheInstance(oversized));

  // Dropped once the instance has waited its while for a request line: the heartbeats
  // below span that wait.
  EXPECT_TRUE(ClosedByTheInstance(silent)) << "a client that sends nothing is dropped";
  EXPECT_TRUE(ClosedByTheInstance(partial)) << "a line that never ends is dropped";
  // At least two seconds must have passed since before the first connection, so the writes read
  // below cover the instance's wait for a request line.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kRequestDeadline);
  for (const int fd : {silent, partial, malformed, oversized}) close(fd);

  const auto writes = Writes(from);
  // all_of is true for an empty list as well; the count of heartbeats below shows that there were
  // writes to judge.
  EXPECT_TRUE(std::all_of(writes.begin(), writes.end(), e2e::IsUnasked)) << "a bad client's bytes made a command";
  const e2e::HeartbeatPeriods periods = e2e::PeriodsOf(writes);
  EXPECT_GE(periods.heartbeats, 4u);
  EXPECT_LE(periods.longest, e2e::kLongestFairPeriod);
  const CommandResult status = Command({"status"});
  EXPECT_EQ(status.exitCode, 0);
  EXPECT_TRUE(Contains(status.output, "sound: on\n")) << status.output;
}

TEST_F(InstanceControlTest, CommandsMoveTheControlsOfAGuiInstance) {
  if (const auto why = emulator::XvfbServer::UnavailableReason()) GTEST_SKIP() << *why;
  // Destroyed when the test's body ends, before TearDown, so the program is made to quit and
  // waited for within the body.
  emulator::XvfbServer display;
  const std::vector<std::string> environment = {"DISPLAY=" + display.Display()};
  Start("kestrune", {"sound=1", "mode=0"}, environment);
  // Shows that the window really came up, so the commands below do act on a GUI instance and not
  // on a headless one.
  ASSERT_TRUE(Contains(Errors(), "front: GUI on xcb\n")) << Errors();

  const std::uint64_t from = NextSeq();
  EXPECT_EQ(Command({"sound", "off"}, environment).exitCode, 0);
  EXPECT_EQ(Command({"hold", "on"}, environment).exitCode, 0);
  EXPECT_TRUE(Received(kSoundOffCommand, from)) << Errors();
  const CommandResult status = Command({"status"}, environment);
  EXPECT_TRUE(Contains(status.output, "sound: off\n")) << status.output;
  EXPECT_TRUE(Contains(status.output, "hold: on\n")) << status.output;
  const CommandResult json = Command({"status", "--json"}, environment);
  EXPECT_EQ(ParsedAsJson(json.output, {"sound", "hold", "watchdog.present"}), "False\nTrue\nTrue\n") << json.output;
  // The hold box's state reaches the heartbeat's marker.
  ASSERT_TRUE(e2e::WaitUntil([&] {
    const auto writes = Writes(from);
    return std::any_of(writes.begin(), writes.end(), [](const LoggedWrite& w) {
      // The list also holds heartbeats sent before the hold was set, so a single one with byte 3
      // or 4 not zero is enough. The size is tested first to keep both reads within the write.
      return e2e::IsHeartbeat(w) && w.bytes.size() > 4 && (w.bytes[3] != 0 || w.bytes[4] != 0);
    });
  }));
  EXPECT_EQ(Command({"quit"}, environment).exitCode, 0);
  EXPECT_EQ(program_->WaitExit(e2e::kDeadline).value_or(-1), 0) << Errors();
  EXPECT_TRUE(Received(kDisableCommand, from));
}

// What a GUI run left behind and sent, the heartbeats aside (they carry the time).
struct RunTrace {
  // In the order sent, from the start-up's requests to those made on quitting.
  std::vector<std::vector<std::uint8_t>> commands;
  std::string settingsFile;
  std::string autostartEntry;
  std::string savedRecords;
};

// The language is the window's alone: the same clicks under either store the same
// options, write the same autostart entry and send the watchdog the same bytes. Only
// the saved records read as the window shows them.
TEST_F(InstanceControlTest, EitherLanguageStoresAndSendsTheSameForTheSameClicks) {
  if (const auto why = emulator::XvfbServer::UnavailableReason()) GTEST_SKIP() << *why;
  const emulator::TemporaryDirectory folder("kestrune-saved");
  // One whole life of a GUI instance under the given locale. Both runs share the same home, so
  // each must clear away what it stored before the next begins.
  const auto run = [&](const char* localeSources) {
    RunTrace trace;
    MadeLocale locale(localeSources, "UTF-8");
    if (!locale.made()) {
      // A fatal assertion needs a function returning void, so the failure is recorded and an empty
      // trace returned.
      ADD_FAILURE() << locale.why();
      return trace;
    }
    emulator::XvfbServer display;
    // LOCPATH must be set by now, as a null from getenv cannot be appended to a string; hence it
    // is read after the check that the locale was made.
    const std::vector<std::string> environment = {"DISPLAY=" + display.Display(), "LC_ALL=" + locale.name(),
                                                  std::string("LOCPATH=") + getenv("LOCPATH")};
    Start("kestrune", {"sound=1", "mode=0", "records=24.3.15.10.5"}, environment);
    EXPECT_TRUE(e2e::WaitUntil([&] { return !Command({"stats"}, environment).output.empty(); }));
    // The file is named after the locale, so the second run cannot overwrite or pick up the first
    // one's records.
    const fs::path saved = folder.Path() / (std::string(localeSources) + ".TXT");
    for (const std::vector<std::string>& click :
         std::vector<std::vector<std::string>>{{"sound", "off"},
                                               {"countdown", "3"},
                                               {"mode", "delicate"},
                                               {"hold", "on"},
                                               {"option", "hide", "on"},
                                               {"option", "autostart", "on"},
                                               {"option", "adapter-watch", "on"},
                                               {"option", "reboot-countdown", "4"},
                                               {"save-stats", saved.string()},
                                               {"quit"}}) {
      const CommandResult result = Command(click, environment);
      EXPECT_EQ(result.exitCode, 0) << click.front() << ": " << result.errors;
    }
    // The log and the files are read once the program has ended, so nothing written on the way out
    // is missed.
    EXPECT_EQ(program_->WaitExit(e2e::kDeadline).value_or(-1), 0) << Errors();
    for (const LoggedWrite& write : Writes(from_)) {
      if (!e2e::IsHeartbeat(write)) trace.commands.push_back(write.bytes);
    }
    trace.settingsFile = emulator::ReadTextFile((home_->BinFolder() / "KS.ini").string());
    // Left in place, this file would give the second run the first one's options to start with,
    // and the traces would no longer come from equal beginnings.
    fs::remove(home_->BinFolder() / "KS.ini");
    for (const auto& entry : fs::directory_iterator(home_->BinFolder().parent_path() / "config" / "autostart")) {
      trace.autostartEntry += emulator::ReadTextFile(entry.path().string());
      fs::remove(entry.path());
    }
    trace.savedRecords = emulator::ReadTextFile(saved.string());
    // The next run's Start plugs in a watchdog of its own; with this one still there, two would be
    // present.
    Ctl().Call({"unplug", watchdog_});
    return trace;
  };

  const RunTrace english = run("en_US");
  const RunTrace russian = run("ru_RU");
  // Two empty traces would compare equal, so the Russian run is first shown to have sent
  // something; the file and the entry are guarded likewise.
  ASSERT_FALSE(russian.commands.empty());
  EXPECT_EQ(english.commands, russian.commands);
  EXPECT_FALSE(russian.settingsFile.empty());
  EXPECT_EQ(english.settingsFile, russian.settingsFile);
  EXPECT_FALSE(russian.autostartEntry.empty());
  EXPECT_EQ(english.autostartEntry, russian.autostartEntry);
  // "24г./март/15 дата /10 ч.5мин." in Windows-1251, and its English.
  EXPECT_EQ(russian.savedRecords, "24\xE3./\xEC\xE0\xF0\xF2/15 \xE4\xE0\xF2\xE0 /10 \xF7.5\xEC\xE8\xED.\r\n");
  // The same record in other words and another order, yet with the same Windows line end as the
  // Russian file.
  EXPECT_EQ(english.savedRecords, "15 March 24, 10 h 5 min\r\n");
}

}  // namespace
