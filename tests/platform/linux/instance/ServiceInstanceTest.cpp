// Where a command looks for the system service's instance, and what it must find there
// before it connects: real folders and sockets in a temp folder standing for /run.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "TempFolder.h"
#include "platform/linux/instance/ControlSocket.h"
#include "platform/linux/files/Files.h"
#include "platform/linux/instance/ServiceInstance.h"

namespace {

using platform::linux_backend::CheckForeignControlSocket;
using platform::linux_backend::CommandPlaces;
using platform::linux_backend::ControlExchange;
using platform::linux_backend::ExchangeWithInstance;
using platform::linux_backend::FileDescriptor;
using platform::linux_backend::ForeignSocketCheck;
using platform::linux_backend::InstancePlace;
using platform::linux_backend::ServiceOutOfReach;
using Verdict = ForeignSocketCheck::Verdict;

// Compared both with the real effective user, to skip cases that need root, and with the caller
// numbers that the tables pass in.
constexpr uid_t kRoot = 0;
// An expected message below spells this number out as "uid 4242", so the two change together. It
// needs no account, as lchown takes bare numbers.
constexpr uid_t kSomeUser = 4242;

// A socket that listens at path (nobody accepts: the backlog takes a connection).
FileDescriptor ListenAt(const std::string& path) {
  // On failure the caller gets an empty FileDescriptor and has to check valid().
  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short of the array, so the path stays
  // NUL-terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 4) != 0) {
    return FileDescriptor();
  }
  return socket;
}

// The service's runtime directory in the temp folder, with the instance's private
// folder in it and its control socket, as the instance leaves them: all the test
// user's, modes 0700 and 0600.
class ServiceFolder : public ::testing::Test {
 public:
  // The order matters: bind creates the socket file, so its folder must exist first, and the chmod
  // can only follow, because the file's first mode depends on the umask.
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    ASSERT_EQ(::mkdir(RuntimeDirectory().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
    listening_ = ListenAt(Socket());
    ASSERT_TRUE(listening_.valid()) << std::strerror(errno);
    ASSERT_EQ(::chmod(Socket().c_str(), 0600), 0);
  }
  std::string RuntimeDirectory() const { return root_ / "run-kestrune"; }
  std::string Folder() const { return RuntimeDirectory() + "/kestrune"; }
  std::string Socket() const { return Folder() + "/" + platform::linux_backend::kControlSocketName; }
  // The owner is the test's own effective user, who has just made the files, so an unchanged place
  // passes the checks. Each call gives a new value that a case may alter.
  InstancePlace Place() const { return {Folder(), ::geteuid()}; }
  // Lends the descriptor for accept; the fixture keeps it and closes it.
  int Listening() const { return listening_.get(); }

 private:
  // Members are destroyed in reverse order, so the listening socket is closed before the folder
  // that holds its file goes.
  TempFolder root_;
  FileDescriptor listening_;
};

// One way in which the folder or the socket can differ from what the instance leaves, with the
// verdict it must bring. The change runs after SetUp, on a fixture that is otherwise sound, so
// that the verdict rests on that one difference.
struct ForeignCase {
  std::string name;
  // What is changed of the instance's folder and socket; the place's owner may differ.
  std::function<void(ServiceFolder&, InstancePlace&)> change;
  Verdict verdict;
  // Looked up as a substring; an empty one is found in any text, so such a case checks the verdict
  // alone.
  std::string why;  // part of the reason given
  bool needsRoot = false;
};

// Clears the path before make runs, because a socket file left there could not be opened for
// writing.
void Replace(const std::string& path, const std::function<void()>& make) {
  std::filesystem::remove_all(path);
  make();
}

// WithParamInterface and not TestWithParam: ServiceFolder already derives from testing::Test, and
// a second Test base would make the class ambiguous.
class ForeignSocketTest : public ServiceFolder, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignSocketTest, OnlyTheUsersOwnPrivateFolderAndSocketAreUsed) {
  const ForeignCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != kRoot) GTEST_SKIP() << "giving a file to another user needs root";
  InstancePlace place = Place();
  // An ASSERT that fails inside a change leaves only that lambda; the failure is recorded and the
  // check below still runs.
  c.change(*this, place);
  const ForeignSocketCheck check = CheckForeignControlSocket(place);
  EXPECT_EQ(check.verdict, c.verdict) << check.why;
  EXPECT_NE(check.why.find(c.why), std::string::npos) << check.why;
}

// The case of another user's folder moves the expected owner to geteuid() + 1 instead of giving
// the folder away, so it runs without root. Only the last case really changes an owner, and it is
// the one marked as needing root.
const std::vector<ForeignCase> kForeignCases = {
    {"as the instance leaves them", [](ServiceFolder&, InstancePlace&) {}, Verdict::kPrivate, ""},
    {"no private folder yet", [](ServiceFolder& f, InstancePlace&) { std::filesystem::remove_all(f.Folder()); },
     Verdict::kAbsent, ""},
    {"no socket", [](ServiceFolder& f, InstancePlace&) { ::unlink(f.Socket().c_str()); }, Verdict::kAbsent, ""},
    {"the folder another user's",
     [](ServiceFolder&, InstancePlace& place) { place.owner = ::geteuid() + 1; }, Verdict::kUnsafe,
     "/kestrune: it belongs to uid"},
    {"the folder open to its group", [](ServiceFolder& f, InstancePlace&) { ::chmod(f.Folder().c_str(), 0750); },
     Verdict::kUnsafe, "its mode is 0750, not 0700"},
    {"the folder a link to one like it",
     [](ServiceFolder& f, InstancePlace&) {
       // The rename keeps owner and mode, so what the link leads to would pass. Only a check of
       // the link itself, without following it, gives the expected refusal.
       const std::string elsewhere = f.RuntimeDirectory() + "/elsewhere";
       ASSERT_EQ(::rename(f.Folder().c_str(), elsewhere.c_str()), 0);
       ASSERT_EQ(::symlink(elsewhere.c_str(), f.Folder().c_str()), 0);
     },
     Verdict::kUnsafe, "it is no folder"},
    {"the socket open to all", [](ServiceFolder& f, InstancePlace&) { ::chmod(f.Socket().c_str(), 0666); },
     Verdict::kUnsafe, "Kestrune.sock: its mode is 0666, not 0600"},
    {"the socket a regular file",
     [](ServiceFolder& f, InstancePlace&) {
       // The mode is set to 0600 afterwards, so that the file type is the only thing wrong.
       Replace(f.Socket(), [&] { WriteBytes(f.Socket(), ""); });
       ::chmod(f.Socket().c_str(), 0600);
     },
     Verdict::kUnsafe, "it is no socket"},
    {"the socket a link to a socket",
     [](ServiceFolder& f, InstancePlace&) {
       // The moved socket still has the right owner and mode, so the link in its place is the only
       // difference.
       const std::string elsewhere = f.RuntimeDirectory() + "/elsewhere.sock";
       ASSERT_EQ(::rename(f.Socket().c_str(), elsewhere.c_str()), 0);
       ASSERT_EQ(::symlink(elsewhere.c_str(), f.Socket().c_str()), 0);
     },
     Verdict::kUnsafe, "it is no socket"},
    {"the socket another user's",
     [](ServiceFolder& f, InstancePlace&) { ASSERT_EQ(::lchown(f.Socket().c_str(), kSomeUser, kSomeUser), 0); },
     Verdict::kUnsafe, "Kestrune.sock: it belongs to uid 4242", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ForeignSocketTest, ::testing::ValuesIn(kForeignCases),
                         [](const auto& info) { return test_names::CaseName(info.param.name); });

struct PlacesCase {
  std::string name;
  uid_t caller;
  bool serviceExists;
  // Written as "folder as uid", in the order in which the places are to be tried.
  std::vector<std::string> expected;  // the folders, with the owner each is asked for
};

class CommandPlacesTest : public ::testing::TestWithParam<PlacesCase> {};

// The caller's own folders are asked for with the caller's uid, the service's with the service
// user's. The folders named here need not exist, as the function is expected to list them all the
// same.
TEST_P(CommandPlacesTest, RootAloneLooksInTheServicesFolderAfterItsOwn) {
  const PlacesCase& c = GetParam();
  const std::optional<InstancePlace> service =
      c.serviceExists ? std::optional<InstancePlace>({"/run/kestrune/kestrune", 990}) : std::nullopt;
  // Each place becomes one string, such as "/run/kestrune/kestrune as 990", so a single comparison
  // covers folders, owners and order.
  std::vector<std::string> got;
  for (const InstancePlace& place : CommandPlaces({"/own", "/own.1"}, c.caller, service)) {
    got.push_back(place.folder + " as " + std::to_string(place.owner));
  }
  EXPECT_EQ(got, c.expected);
}

// The service user, 990, gets no extra place either: what decides is being root, not owning the
// service's folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandPlacesTest,
    ::testing::Values(PlacesCase{"root with the service", kRoot, true,
                                 {"/own as 0", "/own.1 as 0", "/run/kestrune/kestrune as 990"}},
                      PlacesCase{"root without the service user", kRoot, false, {"/own as 0", "/own.1 as 0"}},
                      PlacesCase{"another user", 1000, true, {"/own as 1000", "/own.1 as 1000"}},
                      PlacesCase{"the service user itself", 990, true, {"/own as 990", "/own.1 as 990"}}),
    [](const auto& info) { return test_names::CaseName(info.param.name); });

struct ReachCase {
  std::string name;
  // Passed in as a number and not taken from the process, so the root case and the other users'
  // cases run under whichever user runs the tests.
  uid_t caller;
  std::function<void(ServiceFolder&, InstancePlace&)> change;
  bool outOfReach;
};

class ServiceOutOfReachTest : public ServiceFolder, public ::testing::WithParamInterface<ReachCase> {};

// The function is given the private folder's place, but the answer must hold when that folder is
// gone, so it has to rest on the runtime directory above it: a real directory that belongs to the
// place's owner.
TEST_P(ServiceOutOfReachTest, AnyoneButRootIsToldThatTheServiceRuns) {
  const ReachCase& c = GetParam();
  InstancePlace place = Place();
  c.change(*this, place);
  EXPECT_EQ(ServiceOutOfReach(place, c.caller), c.outOfReach);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceOutOfReachTest,
    ::testing::Values(
        ReachCase{"another user while the service runs", kSomeUser, [](ServiceFolder&, InstancePlace&) {}, true},
        // The runtime directory alone tells: the private folder in it is closed to others.
        ReachCase{"another user before the instance made its folder", kSomeUser,
                  [](ServiceFolder& f, InstancePlace&) { std::filesystem::remove_all(f.Folder()); }, true},
        ReachCase{"root", kRoot, [](ServiceFolder&, InstancePlace&) {}, false},
        ReachCase{"another user, the service stopped", kSomeUser,
                  [](ServiceFolder& f, InstancePlace&) { std::filesystem::remove_all(f.RuntimeDirectory()); }, false},
        ReachCase{"another user, the directory not the service user's", kSomeUser,
                  [](ServiceFolder&, InstancePlace& place) { place.owner = ::geteuid() + 1; }, false},
        ReachCase{"another user, the directory a link", kSomeUser,
                  [](ServiceFolder& f, InstancePlace&) {
                    // A name beside the runtime directory, not inside it, since a directory cannot
                    // be renamed into itself.
                    const std::string elsewhere = f.RuntimeDirectory() + "-elsewhere";
                    ASSERT_EQ(::rename(f.RuntimeDirectory().c_str(), elsewhere.c_str()), 0);
                    ASSERT_EQ(::symlink(elsewhere.c_str(), f.RuntimeDirectory().c_str()), 0);
                  },
                  false}),
    [](const auto& info) { return test_names::CaseName(info.param.name); });

// An instance that refuses a client answers and closes without reading its request, as
// the instance does with another user's: the client still reads the whole answer.
TEST_F(ServiceFolder, AnAnswerGivenWithTheRequestUnreadIsReadWhole) {
  const std::string answer = "error\npermission denied\n";
  // The instance needs its own thread because the exchange below blocks until it is answered. The
  // backlog takes the client's connection even if accept comes later.
  std::thread instance([&] {
    FileDescriptor connection(::accept4(Listening(), nullptr, nullptr, SOCK_CLOEXEC));
    // Once the request is there, left unread, the close resets the client's end.
    pollfd request{connection.get(), POLLIN, 0};
    // Poll waits for the request without consuming it. If nothing comes within 5 seconds, no
    // answer is written and the outcome check below fails.
    if (::poll(&request, 1, 5000) == 1) {
      EXPECT_EQ(::write(connection.get(), answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    }
  });
  const ControlExchange exchange = ExchangeWithInstance({Place()}, "sound off\n", std::chrono::seconds(5));
  // Joined before the checks: the thread uses answer by reference, and a std::thread destroyed
  // while still joinable ends the program.
  instance.join();
  EXPECT_EQ(exchange.outcome, ControlExchange::Outcome::kAnswered) << exchange.error;
  EXPECT_EQ(exchange.reply, answer);
}

// A place of another user's, the folder and socket handed to that user by root.
class ExchangeWithServiceTest : public ServiceFolder {
 protected:
  void SetUp() override {
    // The skip comes before the base SetUp, so nothing is made without root, and googletest does
    // not run the body of a test skipped here.
    if (::geteuid() != kRoot) GTEST_SKIP() << "giving the folder to another user needs root";
    ServiceFolder::SetUp();
    for (const std::string& path : {RuntimeDirectory(), Folder(), Socket()}) {
      // The owner changes while the modes stay 0700 and 0600, so folder and socket look just as
      // the service's user would leave them. Root can still reach them.
      ASSERT_EQ(::lchown(path.c_str(), kSomeUser, kSomeUser), 0);
    }
  }
  // Names the new owner, where Place() would name the test's own user and fail the check of the
  // folder.
  InstancePlace Service() const { return {Folder(), kSomeUser}; }
};

TEST_F(ExchangeWithServiceTest, AListenerOtherThanThePlacesOwnerIsRefused) {
  // Root listens here, not the service's user: whoever put the socket there, it is not
  // the service's instance.
  const ControlExchange exchange = ExchangeWithInstance({Service()}, "status\n", std::chrono::seconds(2));
  // The files themselves pass here, so the refusal can only come from who is listening. It counts
  // as a failure and not as "no instance", because something does answer at that path.
  EXPECT_EQ(exchange.outcome, ControlExchange::Outcome::kFailed);
  EXPECT_NE(exchange.error.find("the socket's listener is another user"), std::string::npos) << exchange.error;
}

// The listener is the wrong user here too, so an error that speaks of the mode shows that the file
// is checked before the listener.
TEST_F(ExchangeWithServiceTest, AnUnsafeSocketIsNeverConnectedTo) {
  ASSERT_EQ(::chmod(Socket().c_str(), 0666), 0);
  const ControlExchange exchange = ExchangeWithInstance({Service()}, "status\n", std::chrono::seconds(2));
  EXPECT_EQ(exchange.outcome, ControlExchange::Outcome::kFailed);
  EXPECT_NE(exchange.error.find("the control socket is not used, " + Socket() + ": its mode is 0666, not 0600"),
            std::string::npos)
      << exchange.error;
}

TEST_F(ExchangeWithServiceTest, NothingAtTheServicesPlaceIsNoInstance) {
  // Only the socket goes; the folder stays and is still the service user's. An absent socket must
  // be told apart from a refused one, hence kNoInstance and not kFailed.
  ASSERT_EQ(::unlink(Socket().c_str()), 0);
  EXPECT_EQ(ExchangeWithInstance({Service()}, "status\n", std::chrono::seconds(2)).outcome,
            ControlExchange::Outcome::kNoInstance);
}

}  // namespace
