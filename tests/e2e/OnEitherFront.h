#pragma once

// The emulator's fixture for a test that runs under either front, named by its
// parameter: "kestrune", the GUI front, under an X server of the test's own (skipped
// without Xvfb), or "kestruned", the headless one.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "WithEmulator.h"
#include "XvfbServer.h"

namespace e2e {

class OnEitherFront : public WithEmulator<::testing::TestWithParam<const char*>> {
 protected:
  void SetUp() override {
    WithEmulator::SetUp();
    if (IsSkipped()) return;
    if (std::string(GetParam()) == "kestrune") {
      if (const auto why = emulator::XvfbServer::UnavailableReason()) GTEST_SKIP() << *why;
      display_.emplace();
      environment_.push_back("DISPLAY=" + display_->Display());
    }
  }
  void TearDown() override {
    WithEmulator::TearDown();
    display_.reset();
  }

  std::optional<emulator::XvfbServer> display_;
  // What the program is started with: the display of the GUI front.
  std::vector<std::string> environment_;
};

}  // namespace e2e
