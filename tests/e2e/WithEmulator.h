#pragma once

// The fixture of the end-to-end tests that run the program; its targets define where
// the binaries are (KESTRUNE_EMULATOR_BINARY, KESTRUNE_PROGRAM_BINARY,
// KESTRUNE_HEADLESS_BINARY).

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "EmulatorHarness.h"

namespace e2e {

// A fixture with the emulator and a private home holding both executables, for one
// test; the program it runs goes first at the end, so that it never sees its devices
// vanish with the emulator. Base is ::testing::Test or a TestWithParam.
template <typename Base = ::testing::Test>
class WithEmulator : public Base {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_EMULATOR();
    emulator_ = std::make_unique<emulator::EmulatorInstance>(KESTRUNE_EMULATOR_BINARY);
    home_ = std::make_unique<emulator::ProgramHome>(
        std::vector<std::string>{KESTRUNE_PROGRAM_BINARY, KESTRUNE_HEADLESS_BINARY}, *emulator_);
  }
  void TearDown() override {
    program_.reset();
    if (home_) ExpectNoReportFromAnyRun();
    home_.reset();
    if (emulator_) {
      emulator_->Stop();
      ExpectNoSanitizerReport(emulator_->Errors(), "the emulator");
    }
    emulator_.reset();
  }

  // Each run's standard error is a file beside the executables' folder.
  void ExpectNoReportFromAnyRun() const {
    for (const auto& entry : std::filesystem::directory_iterator(home_->BinFolder().parent_path())) {
      if (entry.path().extension() == ".err") {
        ExpectNoSanitizerReport(emulator::ReadTextFile(entry.path().string()), entry.path().stem().string());
      }
    }
  }

  emulator::EmulatorClient& Ctl() { return emulator_->Client(); }
  // KS.ini beside the executables, with the options of these sections ticked.
  void Tick(const std::vector<std::string>& sections) {
    std::ofstream ini(home_->BinFolder() / "KS.ini", std::ios::binary);
    for (const std::string& section : sections) ini << "[" << section << "]\r\nCheckboxVal=1\r\n";
  }
  // The sequence number the emulator's next logged write gets: its log goes on across
  // runs, and a node's name comes back with a replug.
  std::uint64_t NextSeq() {
    const auto log = Ctl().Log();
    return log.empty() ? 0 : log.back().seq + 1;
  }
  // Waits for a node's first n writes from sequence number from on; fewer after the
  // deadline.
  std::vector<emulator::LoggedWrite> WaitForWrites(const std::string& node, std::size_t n, std::uint64_t from = 0) {
    std::vector<emulator::LoggedWrite> writes;
    WaitUntil([&] {
      writes = WritesTo(Ctl().Log(from), node);
      return writes.size() >= n;
    });
    return writes;
  }

  std::unique_ptr<emulator::EmulatorInstance> emulator_;
  std::unique_ptr<emulator::ProgramHome> home_;
  std::unique_ptr<emulator::ChildProcess> program_;
};

}  // namespace e2e
