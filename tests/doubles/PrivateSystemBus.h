#pragma once

// A system bus of the test's own: a dbus-daemon on a socket in a temp folder, on which
// anyone may own any name and call anything, with the stand-in logind
// (kestrune-test-logind) serving org.freedesktop.login1 on it. Needs dbus-daemon; the
// target that uses it defines KESTRUNE_STAND_IN_LOGIND.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "EmulatorHarness.h"

class PrivateSystemBus {
 public:
  static constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
  static bool DaemonInstalled() { return std::filesystem::exists(kDbusDaemon); }

  // Started now, or left for Start(): a bus that comes up after its client. The
  // stand-in logind takes the options given (see StandInLogind.cpp).
  enum class When { Now, Later };
  explicit PrivateSystemBus(When when = When::Now, std::vector<std::string> logindOptions = {})
      : folder_("kestrune-bus"),
        socket_(In("bus")),
        address_("unix:path=" + socket_),
        logindOptions_(std::move(logindOptions)) {
    std::ofstream(In("bus.conf")) << "<busconfig>\n"
                                       "  <type>system</type>\n"
                                       "  <listen>unix:path=" << socket_ << "</listen>\n"
                                       "  <auth>EXTERNAL</auth>\n"
                                       "  <policy context=\"default\">\n"
                                       "    <allow user=\"*\"/><allow own=\"*\"/>\n"
                                       "    <allow send_destination=\"*\"/><allow receive_sender=\"*\"/>\n"
                                       "  </policy>\n"
                                       "</busconfig>\n";
    if (when == When::Now) Start();
  }
  // A stopped daemon would hold the stand-in's own exit.
  ~PrivateSystemBus() {
    if (daemonStopped_) kill(daemon_->Pid(), SIGCONT);
  }
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  // The daemon, then the stand-in logind once the daemon listens.
  void Start() { ready_ = StartDaemon() && StartLogind(logindOptions_); }
  // The daemon ends and a new one listens on the same socket, with a new stand-in
  // logind; the stand-ins before keep running, cut off.
  bool RestartDaemon() {
    daemon_.reset();
    std::filesystem::remove(socket_);
    return StartDaemon() && StartLogind();
  }
  // Another stand-in logind takes logind's name over; the one before keeps running, and
  // Said() now tells what the new one says.
  bool StartLogind(const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv{KESTRUNE_STAND_IN_LOGIND};
    argv.insert(argv.end(), options.begin(), options.end());
    const std::string name = "logind" + std::to_string(loginds_.size());
    loginds_.push_back(std::make_unique<emulator::ChildProcess>(argv, std::vector<std::string>{Variable()},
                                                                In((name + ".out").c_str()),
                                                                In((name + ".err").c_str())));
    return SaysLine("ready");
  }

  bool Ready() const { return ready_; }
  // The bus's address, and the variable that points a client at it.
  const std::string& Address() const { return address_; }
  std::string Variable() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address_; }
  // What the latest stand-in logind said (or an earlier one, counted from 0), one event a
  // line.
  std::string Said() const { return Said(loginds_.size() - 1); }
  std::string Said(std::size_t logind) const {
    return emulator::ReadTextFile(In(("logind" + std::to_string(logind) + ".out").c_str()));
  }
  bool SaysLine(const std::string& line) const { return SaysLine(loginds_.size() - 1, line); }
  bool SaysLine(std::size_t logind, const std::string& line) const {
    return Within([&] { return Has(Said(logind), line); });
  }
  bool Has(const std::string& line) const { return Has(Said(), line); }
  // The unique name of the last client that took an inhibitor lock.
  std::string Inhibitor() const {
    const std::string said = "\n" + Said();
    const auto at = said.rfind("\ninhibitor ");
    if (at == std::string::npos) return {};
    const auto from = at + std::string("\ninhibitor ").size();
    return said.substr(from, said.find('\n', from) - from);
  }
  void AnnounceShutdown() { kill(loginds_.back()->Pid(), SIGUSR1); }
  // The daemon hangs: it keeps its socket and its clients, and answers nothing.
  void StopDaemon() {
    kill(daemon_->Pid(), SIGSTOP);
    daemonStopped_ = true;
  }

 private:
  static bool Within(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  bool StartDaemon() {
    daemon_ = std::make_unique<emulator::ChildProcess>(
        std::vector<std::string>{kDbusDaemon, "--nofork", "--config-file=" + In("bus.conf")},
        std::vector<std::string>{}, In("daemon.out"), In("daemon.err"));
    return Within([this] { return std::filesystem::exists(socket_); });
  }
  static bool Has(const std::string& said, const std::string& line) {
    return ("\n" + said).find("\n" + line + "\n") != std::string::npos;
  }
  std::string In(const char* name) const { return (folder_.Path() / name).string(); }

  emulator::TemporaryDirectory folder_;
  std::string socket_;
  std::string address_;
  std::vector<std::string> logindOptions_;
  std::unique_ptr<emulator::ChildProcess> daemon_;
  std::vector<std::unique_ptr<emulator::ChildProcess>> loginds_;
  bool ready_ = false;
  bool daemonStopped_ = false;
};
