#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/SingleInstance.h"

namespace {

namespace fs = std::filesystem;

// Each case runs in a child process of its own: the lock lives as long as the
// process that took it, so the test process itself must never hold one.
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrune-lock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    runtimeDir_ = pattern;
    setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(runtimeDir_);
  }
  std::string runtimeDir_;
};

TEST_F(SingleInstanceTest, SecondStartInTheSameSessionSeesTheFirst) {
  EXPECT_EQ(InChild([] {
              const bool first = platform::InstanceRunning();
              const bool second = platform::InstanceRunning();
              return !first && second ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(fs::exists(runtimeDir_ + "/Kestrune.lock"));
}

TEST_F(SingleInstanceTest, AnotherSessionRunsItsOwnInstance) {
  EXPECT_EQ(InChild([] {
              const bool here = platform::InstanceRunning();
              char other[] = "/tmp/kestrune-lock-other-XXXXXX";
              if (mkdtemp(other) == nullptr) return 2;
              setenv("XDG_RUNTIME_DIR", other, 1);
              const bool there = platform::InstanceRunning();
              fs::remove_all(other);
              return !here && !there ? 0 : 1;
            }),
            0);
}

TEST_F(SingleInstanceTest, NextStartRunsOnceTheFirstHasEnded) {
  EXPECT_EQ(InChild([] { return platform::InstanceRunning() ? 1 : 0; }), 0);
  EXPECT_EQ(InChild([] { return platform::InstanceRunning() ? 1 : 0; }), 0);
}

// Many starts at the same instant: the lock is atomic, exactly one runs.
TEST_F(SingleInstanceTest, SimultaneousStartsLetExactlyOneRun) {
  constexpr int kStarts = 8;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kStarts; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      char go;
      if (read(gate[0], &go, 1) < 0) _exit(3);
      const bool running = platform::InstanceRunning();
      // Hold the lock until every sibling has tried.
      if (!running) usleep(500 * 1000);
      _exit(running ? 1 : 0);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // releases every child at once
  int firsts = 0;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++firsts;
  }
  EXPECT_EQ(firsts, 1);
}

TEST_F(SingleInstanceTest, PlantedLinkIsNotFollowed) {
  const std::string victim = runtimeDir_ + "/victim";
  { std::ofstream(victim) << "keep"; }
  fs::create_symlink(victim, runtimeDir_ + "/Kestrune.lock");
  // The lock cannot be taken, so this start runs as the first; the target is untouched.
  EXPECT_EQ(InChild([] { return platform::InstanceRunning() ? 1 : 0; }), 0);
  std::ifstream in(victim);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
}

}  // namespace
