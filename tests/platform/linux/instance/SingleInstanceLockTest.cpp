#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AccessAsNobody.h"
#include "TempFolder.h"
#include "base/Log.h"
#include "platform/SingleInstance.h"
#include "platform/linux/instance/RuntimeFolder.h"

namespace {

namespace fs = std::filesystem;

// Root starts the program as a user of the test's own, whose /tmp names no real
// instance uses, and plants files as other users; anyone else starts it as themselves.
bool CanSwitchUsers() { return geteuid() == 0; }

uid_t TestUser() {
  constexpr uid_t kFirst = 200000;
  constexpr uid_t kCount = 100000;
  return CanSwitchUsers() ? kFirst + static_cast<uid_t>(getpid()) % kCount : geteuid();
}

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = AccessAsNobody::kNobody;

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
  return text;
}

std::string AskInstanceRunning() { return platform::InstanceRunning() ? "running" : "first"; }

// One start of the program: a child process that becomes the user, runs the body (by
// default InstanceRunning) in a session with the given runtime folder, tells its answer
// through a pipe and holds whatever it took until it is released; its log is kept. The
// test process itself never takes a lock: that lives as long as the process.
class Start {
 public:
  Start(uid_t user, const std::optional<std::string>& runtimeDir, int gate = -1,
        const std::function<std::string()>& body = AskInstanceRunning) {
    int answer[2], hold[2], log[2];
    if (pipe(answer) != 0 || pipe(hold) != 0 || pipe(log) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only its own pipe ends stay open: a sibling holding this start's hold pipe
      // would keep it from ever being released.
      constexpr int kAnswer = 100, kHold = 101, kGate = 102;
      dup2(answer[1], kAnswer);
      dup2(hold[0], kHold);
      dup2(log[1], STDERR_FILENO);
      if (gate >= 0) dup2(gate, kGate);
      close_range(3, kAnswer - 1, 0);
      close_range(gate >= 0 ? kGate + 1 : kGate, ~0U, 0);
      if (gate >= 0) ReadAll(kGate);
      if (user != geteuid() && (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
                                setresuid(user, user, user) != 0)) {
        _exit(3);
      }
      if (runtimeDir) {
        setenv("XDG_RUNTIME_DIR", runtimeDir->c_str(), 1);
      } else {
        unsetenv("XDG_RUNTIME_DIR");
      }
      const std::string said = body();
      base::FlushLog();
      if (write(kAnswer, said.data(), said.size()) != static_cast<ssize_t>(said.size())) _exit(4);
      close(kAnswer);
      ReadAll(kHold);
      _exit(0);
    }
    close(answer[1]);
    close(hold[0]);
    close(log[1]);
    answer_ = answer[0];
    hold_ = hold[1];
    log_ = log[0];
  }
  ~Start() {
    Release();
    close(answer_);
    close(log_);
  }
  Start(const Start&) = delete;
  Start& operator=(const Start&) = delete;

  // What the body said; empty when the start died first.
  const std::string& Answer() {
    if (!answered_) answer_text_ = ReadAll(answer_);
    answered_ = true;
    return answer_text_;
  }
  // False when the start has said nothing after the deadline (it waits on something).
  bool AnswersWithin(std::chrono::milliseconds deadline) {
    if (answered_) return true;
    pollfd ready{.fd = answer_, .events = POLLIN, .revents = 0};
    return poll(&ready, 1, static_cast<int>(deadline.count())) == 1;
  }
  std::optional<bool> Running() {
    if (Answer() == "running") return true;
    if (Answer() == "first") return false;
    return std::nullopt;
  }

  // Ends the start, as a user closing the program does.
  void Release() {
    if (hold_ >= 0) close(std::exchange(hold_, -1));
    if (pid_ > 0) waitpid(std::exchange(pid_, -1), nullptr, 0);
  }
  // Ends the start as a crash or `kill -9` does.
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    Release();
  }

  // Everything the start logged; it is ended first.
  std::string Log() {
    Release();
    log_text_ += ReadAll(log_);
    return log_text_;
  }

 private:
  pid_t pid_ = -1;
  int answer_ = -1;
  int hold_ = -1;
  int log_ = -1;
  bool answered_ = false;
  std::string answer_text_;
  std::string log_text_;
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Root hands the entry over; anyone else can only give an entry to themselves, which
// they own already.
void GiveTo(const std::string& path, uid_t owner) {
  if (CanSwitchUsers()) {
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
  }
}

void MakePrivateFolder(const std::string& path, uid_t owner) {
  fs::create_directory(path);
  fs::permissions(path, fs::perms::owner_all);
  GiveTo(path, owner);
}

// The entries in /tmp that name the user's number: a per-user place there.
std::vector<std::string> TmpPlacesOf(uid_t user) {
  const std::string number = std::to_string(user);
  std::vector<std::string> places;
  for (const auto& entry : fs::directory_iterator("/tmp")) {
    const std::string name = entry.path().filename();
    for (std::size_t at = name.find(number); at != std::string::npos; at = name.find(number, at + 1)) {
      const bool digitBefore = at > 0 && std::isdigit(static_cast<unsigned char>(name[at - 1]));
      const std::size_t after = at + number.size();
      const bool digitAfter = after < name.size() && std::isdigit(static_cast<unsigned char>(name[after]));
      if (!digitBefore && !digitAfter) {
        places.push_back(entry.path());
        break;
      }
    }
  }
  return places;
}

// A per-user runtime folder in the test's own temp folder, as logind makes
// /run/user/<uid>, and a folder of the user's for what links lead to.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    GiveTo(folder_.path(), user_);
    MakePrivateFolder(runtimeDir_, user_);
  }
  void TearDown() override {
    if (!CanSwitchUsers()) return;
    for (const std::string& place : TmpPlacesOf(user_)) fs::remove_all(place);
  }

  uid_t user_ = TestUser();
  TempFolder folder_;
  std::string runtimeDir_ = folder_ / "run";
};

TEST_F(SingleInstanceTest, SecondStartInTheSameSessionSeesTheFirst) {
  Start first(user_, runtimeDir_);
  EXPECT_EQ(first.Running(), false) << first.Log();
  Start second(user_, runtimeDir_);
  EXPECT_EQ(second.Running(), true) << second.Log();
  // A folder of the user's alone, and in it the user's own regular file.
  struct stat folder {}, lock {};
  ASSERT_EQ(lstat((runtimeDir_ + "/kestrune").c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(folder.st_uid, user_);
  ASSERT_EQ(lstat((runtimeDir_ + "/kestrune/Kestrune.lock").c_str(), &lock), 0);
  EXPECT_TRUE(S_ISREG(lock.st_mode));
  EXPECT_EQ(lock.st_uid, user_);
}

TEST_F(SingleInstanceTest, AnotherSessionRunsItsOwnInstance) {
  const std::string other = folder_ / "other-run";
  MakePrivateFolder(other, user_);
  Start here(user_, runtimeDir_);
  Start there(user_, other);
  EXPECT_EQ(here.Running(), false);
  EXPECT_EQ(there.Running(), false);
}

TEST_F(SingleInstanceTest, NextStartRunsOnceTheFirstHasEnded) {
  Start closed(user_, runtimeDir_);
  EXPECT_EQ(closed.Running(), false);
  closed.Release();
  Start killed(user_, runtimeDir_);
  EXPECT_EQ(killed.Running(), false);
  killed.Kill();
  Start next(user_, runtimeDir_);
  EXPECT_EQ(next.Running(), false);
}

// Many starts at the same instant: the lock is atomic, exactly one runs. Each start
// holds what it took until every one has answered.
void ExpectSimultaneousStartsLetOneRun(uid_t user, const std::optional<std::string>& runtimeDir) {
  constexpr int kStarts = 8;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<std::unique_ptr<Start>> starts;
  for (int i = 0; i < kStarts; ++i) starts.push_back(std::make_unique<Start>(user, runtimeDir, gate[0]));
  close(gate[0]);
  close(gate[1]);  // releases every start at once
  int firsts = 0;
  for (auto& start : starts) {
    const std::optional<bool> running = start->Running();
    ASSERT_TRUE(running.has_value()) << start->Log();
    if (!*running) ++firsts;
  }
  EXPECT_EQ(firsts, 1);
}

TEST_F(SingleInstanceTest, SimultaneousStartsLetExactlyOneRun) { ExpectSimultaneousStartsLetOneRun(user_, runtimeDir_); }

// A leftover of the user's where the lock file goes: the starts that find another one
// replacing it pass it over, and still exactly one runs.
TEST_F(SingleInstanceTest, SimultaneousStartsOverALeftoverLetExactlyOneRun) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    MakePrivateFolder(runtimeDir_ + "/kestrune", user_);
    const std::string lock = runtimeDir_ + "/kestrune/Kestrune.lock";
    fs::create_symlink(folder_ / "nothing", lock);
    GiveTo(lock, user_);
    ExpectSimultaneousStartsLetOneRun(user_, runtimeDir_);
    fs::remove_all(runtimeDir_ + "/kestrune");
  }
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderSimultaneousStartsLetExactlyOneRun) {
  if (!CanSwitchUsers()) GTEST_SKIP() << "needs root, to start as a user whose /tmp names no real instance uses";
  ExpectSimultaneousStartsLetOneRun(user_, std::nullopt);
}

TEST_F(SingleInstanceTest, ThePlaceIsLoggedOnce) {
  Start first(user_, runtimeDir_);
  EXPECT_EQ(first.Running(), false);
  const std::string log = first.Log();
  EXPECT_EQ(Count(log, "single-instance lock: " + runtimeDir_ + "/kestrune/Kestrune.lock\n"), 1u) << log;
  EXPECT_EQ(Count(log, "\n"), 1u) << log;
}

// The user's own folder in /tmp left open to all: another user opened it then, and
// holds a lock on it for good. No start waits for that lock, with or without a leftover
// of the user's to replace where the lock file goes; one start still runs and the next
// sees it.
TEST_F(SingleInstanceTest, AnotherUsersLockOnTheFolderHoldsUpNoStart) {
  if (!CanSwitchUsers()) GTEST_SKIP() << "needs root, to start as a user of its own and lock as another";
  const std::string place = "/tmp/kestrune-" + std::to_string(user_);
  for (const bool leftover : {false, true}) {
    SCOPED_TRACE(leftover ? "a link of the user's where the lock file goes" : "an empty folder");
    fs::remove_all(place);
    fs::create_directory(place);
    fs::permissions(place, fs::perms::all);
    if (leftover) fs::create_symlink(folder_ / "nothing", place + "/Kestrune.lock");
    GiveTo(place, user_);
    if (leftover) GiveTo(place + "/Kestrune.lock", user_);
    Start holder(kNobody, std::nullopt, -1, [&place] {
      const int folder = open(place.c_str(), O_RDONLY | O_DIRECTORY);
      return folder >= 0 && flock(folder, LOCK_EX) == 0 ? "held" : "not held";
    });
    ASSERT_EQ(holder.Answer(), "held");
    Start first(user_, std::nullopt);
    if (!first.AnswersWithin(std::chrono::seconds(20))) {
      first.Kill();
      FAIL() << "the start waits on the other user's lock";
    }
    EXPECT_EQ(first.Running(), false) << first.Log();
    Start second(user_, std::nullopt);
    EXPECT_EQ(second.Running(), true) << second.Log();
    second.Release();
    first.Release();
    holder.Release();
  }
}

// ---- the private folder, for the lock and whatever else the program keeps beside it

std::string PrivateFolderAnswer() { return platform::linux_backend::PrivateRuntimeFolder(); }

TEST_F(SingleInstanceTest, ThePrivateFolderIsInTheRuntimeFolder) {
  Start start(user_, runtimeDir_, -1, PrivateFolderAnswer);
  EXPECT_EQ(start.Answer(), runtimeDir_ + "/kestrune");
  EXPECT_EQ(fs::status(runtimeDir_ + "/kestrune").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SingleInstanceTest, ThePrivateFolderIsInTmpWithoutAPrivateRuntimeFolder) {
  if (!CanSwitchUsers()) GTEST_SKIP() << "needs root, to start as a user whose /tmp names no real instance uses";
  const std::string tmpPlace = "/tmp/kestrune-" + std::to_string(user_);
  {
    Start unset(user_, std::nullopt, -1, PrivateFolderAnswer);
    EXPECT_EQ(unset.Answer(), tmpPlace);
  }
  // A runtime folder that others may write to is no private one.
  fs::permissions(runtimeDir_, fs::perms::all);
  Start shared(user_, runtimeDir_, -1, PrivateFolderAnswer);
  EXPECT_EQ(shared.Answer(), tmpPlace);
  EXPECT_NE(shared.Log().find("XDG_RUNTIME_DIR not used"), std::string::npos);
  EXPECT_EQ(fs::status(tmpPlace).permissions() & fs::perms::all, fs::perms::owner_all);
}

// ---- leftovers of the user's own, and what other users plant

enum class Kind { kLinkToOwnFile, kLinkToNothing, kLinkToOwnFolder, kFolder, kOpenFolder, kFile, kHeldFile, kFifo };

struct Plant {
  const char* what;
  Kind kind;
  bool atAFolder;  // fits where a folder was; else where a file was
};

const Plant kPlants[] = {
    {"a link to a file of the user's", Kind::kLinkToOwnFile, false},
    {"a link that leads nowhere", Kind::kLinkToNothing, false},
    {"a folder", Kind::kFolder, false},
    {"a FIFO", Kind::kFifo, false},
    {"a file open to all, held locked", Kind::kHeldFile, false},
    {"a read-only file", Kind::kFile, false},
    {"a link to a private folder of the user's", Kind::kLinkToOwnFolder, true},
    {"a regular file", Kind::kFile, true},
    {"a FIFO", Kind::kFifo, true},
    {"a folder open to all, holding held files", Kind::kOpenFolder, true},
};

// What a row planted: the descriptors that hold its files locked.
class Planted {
 public:
  void Hold(int fd) { held_.push_back(fd); }
  ~Planted() {
    for (int fd : held_) close(fd);
  }

 private:
  std::vector<int> held_;
};

class LockPlaceTest : public SingleInstanceTest {
 protected:
  // Starts once and ends again: what that leaves under root is where the lock lives.
  std::vector<std::string> LearnPlaces(const std::optional<std::string>& runtimeDir) {
    Start(user_, runtimeDir).Release();
    std::vector<std::string> places;
    if (runtimeDir) {
      for (const auto& entry : fs::recursive_directory_iterator(*runtimeDir)) places.push_back(entry.path());
    } else {
      for (const std::string& top : TmpPlacesOf(user_)) {
        places.push_back(top);
        if (fs::is_directory(fs::symlink_status(top))) {
          for (const auto& entry : fs::recursive_directory_iterator(top)) places.push_back(entry.path());
        }
      }
    }
    return places;
  }

  void Clear(const std::optional<std::string>& runtimeDir) {
    if (runtimeDir) {
      for (const auto& entry : fs::directory_iterator(*runtimeDir)) fs::remove_all(entry.path());
    } else {
      for (const std::string& place : TmpPlacesOf(user_)) fs::remove_all(place);
    }
  }

  void Put(const std::string& path, const Plant& plant, uid_t owner, const std::vector<std::string>& learned,
           Planted& planted) {
    const std::string victim = folder_ / "victim";
    const std::string ownFolder = folder_ / "own-folder";
    switch (plant.kind) {
      case Kind::kLinkToOwnFile:
        WriteBytes(victim, "keep");
        GiveTo(victim, user_);
        fs::create_symlink(victim, path);
        break;
      case Kind::kLinkToNothing:
        fs::create_symlink(folder_ / "nothing", path);
        break;
      case Kind::kLinkToOwnFolder:
        MakePrivateFolder(ownFolder, user_);
        fs::create_symlink(ownFolder, path);
        break;
      case Kind::kFolder:
        fs::create_directory(path);
        break;
      case Kind::kOpenFolder:
        fs::create_directory(path);
        fs::permissions(path, fs::perms::all);
        break;
      case Kind::kFile:
        WriteBytes(path, "");
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        break;
      case Kind::kHeldFile:
        WriteBytes(path, "");
        fs::permissions(path, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
      {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        planted.Hold(fd);
        break;
      }
      case Kind::kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        break;
    }
    GiveTo(path, owner);
    // What a start puts into that folder, another user puts in first, and holds.
    if (plant.kind == Kind::kOpenFolder && owner != user_) {
      for (const std::string& place : learned) {
        if (fs::path(place).parent_path() == path && !fs::is_directory(fs::symlink_status(place))) {
          Put(place, kPlants[4], owner, learned, planted);
        }
      }
    }
  }

  // For each place a start uses, and each plant that fits it: the plant, made by owner,
  // neither keeps the user's instance from running nor lets a second one run; when
  // another user gives it up after the first start, the second is still refused.
  void ExpectNoPlantLetsTwoRun(const std::optional<std::string>& runtimeDir, uid_t owner, bool topOnly) {
    const std::vector<std::string> learned = LearnPlaces(runtimeDir);
    ASSERT_FALSE(learned.empty());
    int rows = 0;
    for (const std::string& place : learned) {
      const bool wasFolder = fs::is_directory(fs::symlink_status(place));
      if (topOnly && fs::path(place).parent_path() != "/tmp") continue;
      for (const Plant& plant : kPlants) {
        if (plant.atAFolder != wasFolder) continue;
        // A held regular file of the user's own is a running instance.
        if (plant.kind == Kind::kHeldFile && owner == user_) continue;
        for (const bool givenUp : {false, true}) {
          if (givenUp && owner == user_) continue;
          SCOPED_TRACE(place + ": " + plant.what + (owner == user_ ? ", left by the user" : ", planted by another user") +
                       (givenUp ? " and given up after the first start" : ""));
          ++rows;
          Clear(runtimeDir);
          for (const std::string& above : learned) {
            if (above.size() < place.size() && place.compare(0, above.size() + 1, above + "/") == 0) {
              MakePrivateFolder(above, user_);
            }
          }
          auto planted = std::make_unique<Planted>();
          Put(place, plant, owner, learned, *planted);
          if (HasFatalFailure()) return;
          Start first(user_, runtimeDir);
          EXPECT_EQ(first.Running(), false);
          if (givenUp) {
            planted.reset();
            fs::remove_all(place);
          }
          Start second(user_, runtimeDir);
          EXPECT_EQ(second.Running(), true);
          second.Release();
          const std::string log = first.Log();
          if (owner != user_) {
            EXPECT_NE(log.find("not used"), std::string::npos) << log;
          }
          if (plant.kind == Kind::kLinkToOwnFile) {
            EXPECT_EQ(ReadBytes(folder_ / "victim"), "keep");
          }
        }
      }
    }
    EXPECT_GT(rows, 0);
  }
};

// A link, a folder or a FIFO the user left where the lock goes: replaced, never obeyed.
TEST_F(LockPlaceTest, TheUsersOwnLeftoversAreReplaced) { ExpectNoPlantLetsTwoRun(runtimeDir_, user_, false); }

// Root's files in the user's own folder (a start under sudo leaves them) are not the user's.
TEST_F(LockPlaceTest, AnotherUsersFilesInTheRuntimeFolderAreNotObeyed) {
  if (!CanSwitchUsers()) GTEST_SKIP() << "needs root, to plant files as another user";
  ExpectNoPlantLetsTwoRun(runtimeDir_, kRoot, false);
}

// Without a runtime folder the lock's place in /tmp is predictable: another local user
// may take it first, hold it, or plant anything there.
TEST_F(LockPlaceTest, AnotherUsersPlantsInTmpNeitherBlockNorLetTwoRun) {
  if (!CanSwitchUsers()) GTEST_SKIP() << "needs root, to start as a user of its own and plant files as another";
  ExpectNoPlantLetsTwoRun(std::nullopt, kNobody, true);
}

}  // namespace
