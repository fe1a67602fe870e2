#pragma once

// The fixture of the end-to-end tests that stop the GUI front's X server (SIGSTOP, as a
// hung display driver holds it) while the program feeds a watchdog: the server is the
// test's own, thawed before anything ends so that the program can end. Needs Xvfb
// besides what WithEmulator needs.

#include <optional>
#include <string>

#include "WithEmulator.h"
#include "XvfbServer.h"

namespace e2e {

// What the watchdog's writer logs when it begins to stand in for the loop's heartbeat.
inline constexpr char kStandInStarts[] = "the program's heartbeat is late: the writer stands in for it";

template <typename Base = ::testing::Test>
class GuiOnStoppableDisplay : public WithEmulator<Base> {
 protected:
  void SetUp() override {
    WithEmulator<Base>::SetUp();
    if (this->IsSkipped()) return;
    if (const auto why = emulator::XvfbServer::UnavailableReason()) GTEST_SKIP() << *why;
    display_.emplace();
  }
  void TearDown() override {
    if (display_) display_->Thaw();
    WithEmulator<Base>::TearDown();
    display_.reset();
  }

  // Starts the GUI front on the display and waits until it has fed the watchdog three
  // times.
  void StartFeeding(const std::string& watchdog) {
    this->program_ = this->home_->Start("run", "kestrune", {"DISPLAY=" + display_->Display()});
    ASSERT_TRUE(this->home_->WaitForLine("run", "ready", kDeadline)) << Errors();
    ASSERT_NE(Errors().find("front: GUI on xcb\n"), std::string::npos) << Errors();
    ASSERT_EQ(this->WaitForWrites(watchdog, 3).size(), 3u) << Errors();
  }

  std::string Errors() const { return this->home_->Errors("run"); }

  std::optional<emulator::XvfbServer> display_;
};

}  // namespace e2e
