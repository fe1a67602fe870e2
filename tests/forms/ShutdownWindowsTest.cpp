#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "FakeProgram.h"

namespace {

struct ShutdownCase {
  const char* name;
  std::uint32_t flags;
  bool systemAccepts;
  int requests;  // reboot requests that reach the system
  bool accepted;
};

class ShutdownWindowsTest : public ::testing::TestWithParam<ShutdownCase> {};

// Only a reboot is asked for, and the answer is the system's.
TEST_P(ShutdownWindowsTest, AsksForARebootOnlyAndGivesTheSystemsAnswer) {
  const ShutdownCase& shutdown = GetParam();
  fakes::FakeProgram program;
  program.reboot.accepts = shutdown.systemAccepts;

  EXPECT_EQ(program.tool.ShutdownWindows(shutdown.flags), shutdown.accepted);
  EXPECT_EQ(program.reboot.requests, shutdown.requests);
}

constexpr std::uint32_t kLogoff = 0x00;
constexpr std::uint32_t kShutdown = 0x01;

INSTANTIATE_TEST_SUITE_P(Flags, ShutdownWindowsTest,
                         ::testing::Values(ShutdownCase{"ForcedRebootAccepted", EWX_REBOOT | EWX_FORCE, true, 1, true},
                                           ShutdownCase{"ForcedRebootRefused", EWX_REBOOT | EWX_FORCE, false, 1, false},
                                           ShutdownCase{"RebootAccepted", EWX_REBOOT, true, 1, true},
                                           ShutdownCase{"Logoff", kLogoff, true, 0, false},
                                           ShutdownCase{"ForcedShutdown", kShutdown | EWX_FORCE, true, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
