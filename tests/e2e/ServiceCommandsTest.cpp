// Commands typed on a machine where the program runs as the system service: kestruned
// runs as a user of the test's own with its runtime folder where the unit puts it, and
// root's commands reach it there while another user is told that it needs root. The
// folder under /run and the service's user live in a mount namespace of the test's own
// (a fresh /run, and a passwd naming the user when the machine has none), so that the
// machine's own service and other runs of this test are never touched.
// Needs root and /dev/fuse; the attached window Xvfb and xdotool, and reading its
// widgets dbus-daemon and at-spi2-core.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "AccessibleDesktop.h"
#include "HeartbeatPeriods.h"
#include "WithEmulator.h"
#include "XvfbServer.h"
#include "fronts/FrontWire.h"

namespace {

namespace fs = std::filesystem;

constexpr e2e::Code kSoundOff{70, 65, 80};
constexpr e2e::Code kDisable{60, 65, 60};
constexpr uid_t kNobody = 65534;
constexpr char kServiceUser[] = KESTRUNE_SERVICE_USER;
constexpr char kServiceFolder[] = KESTRUNE_SERVICE_PRIVATE_FOLDER;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void AppendText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// For as long as it lives, the calling thread (and what it starts) sees a /run of its
// own and a passwd that names the service's user; the machine keeps its own. Mounts
// made outside still reach it (the emulator's come and go), none of its own go out.
class PrivateRunAndUsers {
 public:
  explicit PrivateRunAndUsers(const fs::path& scratch) {
    previous_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (previous_ < 0) throw std::runtime_error("cannot open this thread's mount namespace");
    serviceUser_ = ExistingServiceUser();
    std::string passwdLine;
    if (!serviceUser_) {
      serviceUser_ = static_cast<uid_t>(200000 + getpid() % 100000);
      passwdLine = std::string(kServiceUser) + ":x:" + std::to_string(*serviceUser_) + ":" +
                   std::to_string(*serviceUser_) + ":Kestrune watchdog service:/nonexistent:/usr/sbin/nologin\n";
      fs::copy_file("/etc/passwd", scratch / "passwd");
      AppendText(scratch / "passwd", passwdLine);
      fs::permissions(scratch / "passwd", fs::perms(0644));
    }
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0 ||
        mount("kestrune-run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 ||
        (!passwdLine.empty() &&
         mount((scratch / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)) {
      const int error = errno;
      Leave();
      throw std::system_error(error, std::generic_category(), "cannot make a mount namespace");
    }
  }
  ~PrivateRunAndUsers() { Leave(); }
  PrivateRunAndUsers(const PrivateRunAndUsers&) = delete;
  PrivateRunAndUsers& operator=(const PrivateRunAndUsers&) = delete;

  uid_t ServiceUser() const { return *serviceUser_; }

 private:
  static std::optional<uid_t> ExistingServiceUser() {
    const passwd* entry = getpwnam(kServiceUser);
    return entry != nullptr ? std::optional<uid_t>(entry->pw_uid) : std::nullopt;
  }
  void Leave() {
    if (previous_ < 0) return;
    setns(previous_, CLONE_NEWNS);
    close(previous_);
    previous_ = -1;
  }

  int previous_ = -1;
  std::optional<uid_t> serviceUser_;
};

// A process started as another user (its groups dropped), with exactly that
// environment, its output and errors in files.
class ProcessAs {
 public:
  ProcessAs(uid_t user, const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const fs::path& output, const fs::path& errors) {
    pid_ = fork();
    if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) {
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
      const int in = open("/dev/null", O_RDONLY);
      if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(126);
      if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(126);
      std::vector<char*> args;
      for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
      args.push_back(nullptr);
      std::vector<char*> env;
      for (const std::string& variable : environment) env.push_back(const_cast<char*>(variable.c_str()));
      env.push_back(nullptr);
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~ProcessAs() {
    if (!exitCode_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) close(pidfd_);
  }
  ProcessAs(const ProcessAs&) = delete;
  ProcessAs& operator=(const ProcessAs&) = delete;

  std::optional<int> WaitExit(std::chrono::milliseconds timeout) {
    if (exitCode_) return exitCode_;
    pollfd watched{pidfd_, POLLIN, 0};
    if (pidfd_ >= 0 && poll(&watched, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitCode_;
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> exitCode_;
};

struct CommandResult {
  int exitCode = -1;
  std::string output;
  std::string errors;
};

class ServiceCommandsTest : public e2e::WithEmulator<> {
 protected:
  void SetUp() override {
    e2e::WithEmulator<>::SetUp();
    if (IsSkipped()) return;
    service_ = std::make_unique<emulator::TemporaryDirectory>("kestrune-service");
    namespace_ = std::make_unique<PrivateRunAndUsers>(service_->Path());
    const uid_t user = namespace_->ServiceUser();
    // The service's home: the executable, its settings folder, and its log.
    const fs::path home = service_->Path();
    fs::create_directory(home / "config");
    fs::copy_file(KESTRUNE_HEADLESS_BINARY, home / "kestruned");
    ASSERT_EQ(chown((home / "config").c_str(), user, user), 0);
    fs::permissions(home, fs::perms(0755));
    // The emulator's roots, reachable by the service's user as a real device is.
    for (fs::path folder = Emulator().SysfsRoot().parent_path(); folder != folder.root_path();
         folder = folder.parent_path()) {
      if (folder == fs::temp_directory_path()) break;
      fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    }
    // The runtime directory as the service manager makes it for the unit.
    const fs::path runtimeDirectory = fs::path(kServiceFolder).parent_path();
    ASSERT_EQ(mkdir(runtimeDirectory.c_str(), 0755), 0);
    ASSERT_EQ(chown(runtimeDirectory.c_str(), user, user), 0);

    watchdog_ = Ctl().Plug({}).node;
    Ctl().Call({"set", watchdog_, "version=3", "sound=1"});
    StartService();
  }
  // The service as its unit starts it, its system bus where the variables given say.
  void StartService(const std::vector<std::string>& moreEnvironment = {}) {
    const fs::path home = service_->Path();
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + home.string(),
                                            "XDG_CONFIG_HOME=" + (home / "config").string(),
                                            "XDG_RUNTIME_DIR=" + fs::path(kServiceFolder).parent_path().string(),
                                            "KESTRUNE_SYSFS_ROOT=" + Emulator().SysfsRoot().string(),
                                            "KESTRUNE_DEV_ROOT=" + Emulator().DevRoot().string()};
    environment.insert(environment.end(), moreEnvironment.begin(), moreEnvironment.end());
    service_process_ = std::make_unique<ProcessAs>(namespace_->ServiceUser(),
                                                   std::vector<std::string>{(home / "kestruned").string()},
                                                   environment, home / "service.out", home / "service.err");
    ASSERT_TRUE(e2e::WaitUntil([this] { return Contains("\n" + ServiceErrors(), "\nready\n"); })) << ServiceErrors();
  }
  void TearDown() override {
    service_process_.reset();
    if (service_) e2e::ExpectNoSanitizerReport(ServiceErrors(), "the service");
    namespace_.reset();
    service_.reset();
    e2e::WithEmulator<>::TearDown();
  }

  emulator::EmulatorInstance& Emulator() { return *emulator_; }
  std::string ServiceErrors() const { return emulator::ReadTextFile((service_->Path() / "service.err").string()); }

  // A command typed by root, whose own runtime folder holds no instance.
  CommandResult AsRoot(const std::vector<std::string>& words) {
    const std::string run = "root" + std::to_string(++commands_);
    const auto client = home_->Start(run, "kestruned", {}, words);
    return {client->WaitExit(e2e::kDeadline).value_or(-1), home_->Output(run), home_->Errors(run)};
  }
  // The same typed by an unprivileged user, with a private runtime folder of its own.
  CommandResult AsNobody(const std::vector<std::string>& words) {
    const fs::path runtime = service_->Path() / ("nobody-runtime" + std::to_string(++commands_));
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    EXPECT_EQ(chown(runtime.c_str(), kNobody, kNobody), 0);
    const fs::path output = service_->Path() / "nobody.out";
    const fs::path errors = service_->Path() / "nobody.err";
    std::vector<std::string> argv = {(service_->Path() / "kestruned").string()};
    argv.insert(argv.end(), words.begin(), words.end());
    ProcessAs client(kNobody, argv, {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "XDG_RUNTIME_DIR=" + runtime.string()},
                     output, errors);
    const int exitCode = client.WaitExit(e2e::kDeadline).value_or(-1);
    return {exitCode, emulator::ReadTextFile(output.string()), emulator::ReadTextFile(errors.string())};
  }
  bool Received(e2e::Code code, std::uint64_t from) {
    return e2e::WaitUntil([&] {
      const auto writes = e2e::WritesTo(Ctl().Log(from), watchdog_);
      return std::any_of(writes.begin(), writes.end(), [&](const auto& w) { return e2e::HasCode(w, code); });
    });
  }

  std::unique_ptr<emulator::TemporaryDirectory> service_;
  std::unique_ptr<PrivateRunAndUsers> namespace_;
  std::unique_ptr<ProcessAs> service_process_;
  std::string watchdog_;
  int commands_ = 0;
};

TEST_F(ServiceCommandsTest, RootsCommandsReachTheServiceAndEndIt) {
  // The settings report has come once the status names the firmware's version.
  CommandResult status;
  ASSERT_TRUE(e2e::WaitUntil([&] {
    status = AsRoot({"status"});
    return Contains(status.output, "firmware version: 3\n");
  })) << status.exitCode << "\n" << status.output << status.errors << ServiceErrors();
  EXPECT_EQ(status.exitCode, 0) << status.errors;
  EXPECT_TRUE(Contains(status.output, "sound: on\n")) << status.output;
  EXPECT_TRUE(Contains(status.output, "watchdog: present, fed through ")) << status.output;
  EXPECT_TRUE(Contains(status.output, watchdog_)) << status.output;

  const std::uint64_t from = NextSeq();
  const CommandResult soundOff = AsRoot({"sound", "off"});
  EXPECT_EQ(soundOff.exitCode, 0) << soundOff.errors;
  EXPECT_EQ(soundOff.output, "sound: off\n");
  EXPECT_TRUE(Received(kSoundOff, from)) << ServiceErrors();

  const CommandResult quit = AsRoot({"quit"});
  EXPECT_EQ(quit.exitCode, 0) << quit.errors;
  EXPECT_EQ(service_process_->WaitExit(e2e::kDeadline).value_or(-1), 0) << ServiceErrors();
  EXPECT_TRUE(Received(kDisable, from)) << ServiceErrors();
  EXPECT_FALSE(Contains(ServiceErrors(), "control request refused")) << ServiceErrors();

  const CommandResult gone = AsRoot({"status"});
  EXPECT_EQ(gone.exitCode, 3);
  EXPECT_EQ(gone.errors, "no instance of the program is running\n");
}

TEST_F(ServiceCommandsTest, AnotherUserIsToldThatTheServiceRunsAndNeedsRoot) {
  const std::uint64_t from = NextSeq();
  const CommandResult refused = AsNobody({"sound", "off"});
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(refused.errors, std::string("no instance of the program is running for this user; the system service "
                                        "runs it as the user ") +
                                kServiceUser + ", and commands to it need root (sudo)\n");
  // The start-up's own requests may still be going out: only the refused command must not.
  EXPECT_FALSE(Received(kSoundOff, from)) << "the refused command reached the watchdog";
  EXPECT_TRUE(Contains(AsRoot({"status"}).output, "sound: on\n"));
}

// The socket the desktop's windows attach through, beside the service's private folder.
const std::string kFrontSocket = fs::path(kServiceFolder).parent_path().string() + "/Kestrune-front.sock";

// A raw front: connects, sends the bytes, and tells whether the service closed on it.
bool ServiceClosesOn(const std::string& bytes) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, kFrontSocket.c_str());
  bool closed = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0) {
    char chunk[65536];
    pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(e2e::kDeadline).count())) > 0) {
      if (read(fd, chunk, sizeof chunk) <= 0) {
        closed = true;
        break;
      }
    }
  }
  close(fd);
  return closed;
}

// What the service tells a front of a user with no session on a seat, read as that user.
std::string RefusalToNobody() {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kFrontSocket.c_str());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(1);
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) {
      if (write(pipeEnds[1], chunk, static_cast<std::size_t>(got)) != got) _exit(1);
    }
    _exit(0);
  }
  close(pipeEnds[1]);
  std::string said;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = read(pipeEnds[0], chunk, sizeof chunk)) > 0) said.append(chunk, static_cast<std::size_t>(got));
  close(pipeEnds[0]);
  waitpid(child, nullptr, 0);
  fronts::FrameReader reader(fronts::kMaxServiceMessageBytes);
  reader.Feed(said);
  const auto body = reader.Next();
  const auto message = body ? fronts::DecodeBody(*body) : std::nullopt;
  const auto* refused = message ? std::get_if<fronts::Refused>(&*message) : nullptr;
  return refused ? refused->why : std::string("no refusal: ") + said;
}

// The desktop's window attaches to the service; nothing a front does (stopped, sending
// a megabyte or garbage, of a user who may not attach, closed) holds the service's
// heartbeat or ends the service.
TEST_F(ServiceCommandsTest, AWindowAttachesAndNoFrontHoldsTheService) {
  if (const auto why = emulator::XvfbServer::UnavailableReason()) GTEST_SKIP() << *why;
  emulator::XvfbServer display;
  const std::uint64_t from = NextSeq();
  auto window = home_->Start("window", "kestrune", {"DISPLAY=" + display.Display()});
  ASSERT_TRUE(home_->WaitForLine("window", "front: attached to the system service at " + kFrontSocket, e2e::kDeadline))
      << home_->Errors("window");
  ASSERT_TRUE(e2e::WaitUntil([this] { return Contains(ServiceErrors(), "front attached: a window of uid 0\n"); }))
      << ServiceErrors();
  // The census is the service's: the window's copies take none and tell of none.
  EXPECT_FALSE(Contains(home_->Errors("window"), "display adapters")) << home_->Errors("window");

  kill(window->Pid(), SIGSTOP);
  const auto fed = [&](std::size_t heartbeats) {
    return e2e::WaitUntil([&] { return e2e::PeriodsOf(e2e::WritesTo(Ctl().Log(from), watchdog_)).heartbeats >= heartbeats; });
  };
  EXPECT_TRUE(fed(6)) << "the heartbeat waited on a stopped front";
  kill(window->Pid(), SIGCONT);

  EXPECT_TRUE(ServiceClosesOn(std::string("\x00\x10\x00\x00", 4) + std::string(1 << 20, 'x')));
  EXPECT_TRUE(ServiceClosesOn(fronts::EncodeFrame(fronts::Hello{}) + std::string("\x00\x00\x00\x03\x04zz", 7)));
  EXPECT_EQ(RefusalToNobody(), "uid 65534 has no active session on a seat of this machine");
  for (const char* said : {"front detached (uid 0): it sent a message over the bound\n",
                           "front detached (uid 0): it sent a malformed message\n",
                           "front refused (uid 65534): uid 65534 has no active session on a seat of this machine\n"}) {
    EXPECT_TRUE(Contains(ServiceErrors(), said)) << said << ServiceErrors();
  }

  kill(window->Pid(), SIGTERM);
  EXPECT_EQ(window->WaitExit(e2e::kDeadline), 0) << home_->Errors("window");
  EXPECT_TRUE(e2e::WaitUntil([this] { return Contains(ServiceErrors(), "front detached (uid 0): the window went\n"); }))
      << ServiceErrors();
  const std::size_t before = e2e::PeriodsOf(e2e::WritesTo(Ctl().Log(from), watchdog_)).heartbeats;
  EXPECT_TRUE(fed(before + 2)) << "the service stopped feeding with the window";
  EXPECT_LE(e2e::PeriodsOf(e2e::WritesTo(Ctl().Log(from), watchdog_)).longest, e2e::kLongestFairPeriod);
}

// The attached window as its user sees and drives it, its widgets read as an assistive
// technology reads them and clicked through the X server: the device's bar and page
// show what the watchdog reports, a click on its sound reaches the watchdog once, and
// an option ticked in the window is stored in the service's settings.
TEST_F(ServiceCommandsTest, TheAttachedWindowShowsTheWatchdogAndDrivesTheService) {
  if (const auto why = emulator::XvfbServer::UnavailableReason()) GTEST_SKIP() << *why;
  if (const auto why = e2e::AccessibleDesktop::UnavailableReason()) GTEST_SKIP() << *why;
  if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "no xdotool here";
  emulator::XvfbServer display;
  e2e::AccessibleDesktop desktop(display.Display());
  ASSERT_TRUE(desktop.Ready()) << desktop.Said();
  std::vector<std::string> environment = desktop.Environment();
  environment.push_back("DISPLAY=" + display.Display());
  auto window = home_->Start("window", "kestrune", environment);
  ASSERT_TRUE(home_->WaitForLine("window", "front: attached to the system service at " + kFrontSocket, e2e::kDeadline))
      << home_->Errors("window");
  const auto click = [&](const e2e::AccessibleDesktop::Widget& widget) {
    emulator::ChildProcess run({"/usr/bin/xdotool", "mousemove", std::to_string(widget.CentreX()),
                                std::to_string(widget.CentreY()), "click", "1"},
                               {"DISPLAY=" + display.Display()}, (service_->Path() / "xdotool.out").string(),
                               (service_->Path() / "xdotool.err").string());
    return run.WaitExit(e2e::kDeadline) == 0;
  };
  const auto shown = [&](const std::string& role, const std::string& name, const std::string& after = {}) {
    std::optional<e2e::AccessibleDesktop::Widget> widget;
    e2e::WaitUntil([&] { return (widget = desktop.Find(role, name, after)).has_value(); });
    return widget;
  };
  // A bar opened by a click on its title, then its item of that name.
  const auto openPage = [&](const std::string& bar, const std::string& item) {
    const auto title = shown("push button", bar);
    if (!title || !click(*title)) return false;
    const auto opening = shown("push button", item, bar);
    return opening && click(*opening);
  };

  // The firmware's version in the device's bar, whose item opens the device's page.
  ASSERT_TRUE(shown("push button", "Кеструн версия 3")) << home_->Errors("window");
  ASSERT_TRUE(openPage("Кеструн версия 3", "Настройки"));
  constexpr char kSound[] = "Установлен звуковой сигнал ";
  const auto sound = shown("check box", kSound);
  ASSERT_TRUE(sound) << "the device's page did not open";
  EXPECT_TRUE(sound->checked) << "the watchdog reports its sound on";

  const std::uint64_t from = NextSeq();
  ASSERT_TRUE(click(*sound));
  EXPECT_TRUE(e2e::WaitUntil([&] {
    const auto now = desktop.Find("check box", kSound);
    return now && !now->checked;
  })) << "the window does not show the sound off";
  ASSERT_TRUE(Received(kSoundOff, from)) << ServiceErrors();
  // Two heartbeats on, the command has gone out once.
  EXPECT_TRUE(e2e::WaitUntil([&] {
    return e2e::PeriodsOf(e2e::WritesTo(Ctl().Log(from), watchdog_)).heartbeats >= 3;
  }));
  const auto writes = e2e::WritesTo(Ctl().Log(from), watchdog_);
  EXPECT_EQ(std::count_if(writes.begin(), writes.end(), [](const auto& w) { return e2e::HasCode(w, kSoundOff); }), 1);

  // The program's page, and an option there.
  ASSERT_TRUE(openPage("Версия программы 3.5.3.0", "Настройки"));
  const auto notice = shown("check box", "Посылать сообщение KS о корректном отключении при перезагрузке ПК");
  ASSERT_TRUE(notice) << "the program's page did not open";
  EXPECT_FALSE(notice->checked);
  ASSERT_TRUE(click(*notice));
  const fs::path ini = service_->Path() / "config" / "kestrune" / "KS.ini";
  EXPECT_TRUE(e2e::WaitUntil([&] {
    return Contains(emulator::ReadTextFile(ini.string()), "[Message_KS_Correct]\r\nCheckboxVal=1\r\n");
  })) << emulator::ReadTextFile(ini.string()) << ServiceErrors();
}

// A display adapter lost while a window is attached: the service's countdown opens in
// the window, and the window's Cancel is the service's. The reboot, were it asked for,
// would go to a bus that is not there. Then the display goes, and with it the window
// alone.
TEST_F(ServiceCommandsTest, TheServicesCountdownOpensInTheAttachedWindowAndItsCancelIsTheServices) {
  if (const auto why = emulator::XvfbServer::UnavailableReason()) GTEST_SKIP() << *why;
  if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "no xdotool here";
  service_process_.reset();
  const fs::path settings = service_->Path() / "config" / "kestrune";
  fs::create_directories(settings);
  {
    std::ofstream ini(settings / "KS.ini", std::ios::binary);
    for (const auto& [section, value] : {std::pair{"CH_Card", "1"}, {"Video_card", "2"},
                                         {"Video_card_Date", "01.02.2024"}, {"CH_RESTART_ACTION_DEFINITION", "0"},
                                         {"To_restart_the_PC_programmatically", "1"}}) {
      ini << "[" << section << "]\r\nCheckboxVal=" << value << "\r\n";
    }
  }
  for (const fs::path& path : {settings, settings / "KS.ini"}) {
    ASSERT_EQ(chown(path.c_str(), namespace_->ServiceUser(), namespace_->ServiceUser()), 0);
  }
  Ctl().AddGpu({"vendor=10de", "device=1b80"});
  const std::string lost = Ctl().AddGpu({"vendor=1002", "device=731f"});
  ASSERT_NO_FATAL_FAILURE(StartService({"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus"}));
  emulator::XvfbServer display;
  auto window = home_->Start("window", "kestrune", {"DISPLAY=" + display.Display()});
  ASSERT_TRUE(home_->WaitForLine("window", "front: attached to the system service at " + kFrontSocket, e2e::kDeadline))
      << home_->Errors("window");

  Ctl().RemoveGpu(lost);
  ASSERT_TRUE(e2e::WaitUntil([this] { return Contains(ServiceErrors(), "reboot countdown: started"); })) << ServiceErrors();
  const std::vector<std::string> environment = {"DISPLAY=" + display.Display()};
  std::string shown;
  const auto xdotool = [&](const std::vector<std::string>& words) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), words.begin(), words.end());
    const fs::path out = service_->Path() / "xdotool.out";
    emulator::ChildProcess run(argv, environment, out.string(), (service_->Path() / "xdotool.err").string());
    const bool done = run.WaitExit(e2e::kDeadline) == 0;
    std::string said = emulator::ReadTextFile(out.string());
    return done ? said.substr(0, said.find('\n')) : std::string();
  };
  ASSERT_TRUE(e2e::WaitUntil([&] {
    shown = xdotool({"search", "--onlyvisible", "--name", "^Замечено  отключение видеоадаптеров$"});
    return !shown.empty();
  })) << "the countdown did not open in the window: " << home_->Errors("window");

  // The Cancel button, centred under the texts and the bar: tried down the window's
  // middle until the service says its countdown was cancelled.
  bool cancelled = false;
  for (int y = 60; y <= 125 && !cancelled; y += 6) {
    xdotool({"mousemove", "--window", shown, "208", std::to_string(y), "click", "1"});
    cancelled = e2e::WaitUntil([this] { return Contains(ServiceErrors(), "reboot countdown: cancelled\n"); },
                               std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(cancelled) << ServiceErrors();
  EXPECT_TRUE(e2e::WaitUntil([&] {
    return xdotool({"search", "--onlyvisible", "--name", "^Замечено  отключение видеоадаптеров$"}).empty();
  })) << "the window's countdown stays open";
  EXPECT_FALSE(Contains(ServiceErrors(), "reboot requested")) << ServiceErrors();

  // The display goes under the window: the session's end, for the window alone.
  display.Stop();
  EXPECT_EQ(window->WaitExit(e2e::kDeadline), 0) << home_->Errors("window");
  EXPECT_TRUE(Contains(home_->Errors("window"), "\ndisplay gone: end of session\n")) << home_->Errors("window");
  EXPECT_TRUE(e2e::WaitUntil([this] { return Contains(ServiceErrors(), "front detached (uid 0): the window went\n"); }))
      << ServiceErrors();
  EXPECT_TRUE(Contains(AsRoot({"status"}).output, "watchdog: present, fed through ")) << ServiceErrors();
}

}  // namespace
