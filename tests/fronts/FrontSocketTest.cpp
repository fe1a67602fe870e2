/*
 * Runs a FrontSocketServer and a FrontService on a real Unix socket in a temporary folder, with
 * clients in the same thread. Start joins the server and the service, which need each other,
 * before the loop turns. After that a client's bytes reach the service only while Until turns the
 * loop, and the client sees replies only when ReadAvailable is called, mostly from within Until's
 * condition. Nothing here may therefore block on the other end.
 */
#include "fronts/FrontSocket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "platform/linux/instance/ServiceInstance.h"
#include "platform/linux/loop/SdEventLoop.h"

namespace {

using namespace fronts;
using platform::linux_backend::SdEventLoop;
using platform::linux_backend::kFrontSocketName;

struct Window : controls::Form {
  controls::Window window{this, "MainForm", "Kestrune"};
  controls::CheckBox box{this, "CheckBox3", "Звук"};
  controls::ListBox log{this, "HistoryListBox"};
};

// A window's end of the socket: it connects, and reads and writes when told to.
class Client {
 public:
  explicit Client(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Zeroed, as connect is given the size of the whole structure and not the length of the path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // The kernel completes this connect from the listening queue, before the server has accepted
    // anything. The tests therefore wait for Fronts() to become 1 where they need the front
    // attached.
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  bool Connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion; a SIGPIPE would end
  // the whole test program.
  void Write(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
  // Reads what is there now; false once the service has closed the connection.
  bool ReadAvailable() {
    for (;;) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 0) <= 0) return true;
      char chunk[65536];
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      // A closed connection also wakes poll, and read then gives 0 or an error. Frames that came
      // before the close are already in messages.
      if (got <= 0) return false;
      reader_.Feed(std::string_view(chunk, static_cast<std::size_t>(got)));
      while (auto body = reader_.Next()) messages.push_back(*DecodeBody(*body));
    }
  }
  std::vector<Message> messages;

 private:
  int fd_;
  bool connected_ = false;
  FrameReader reader_{kMaxServiceMessageBytes};
};

class FrontSocketTest : public ::testing::Test {
 protected:
  void Start(FrontSocketServer::Admission admission = [](uid_t) { return std::nullopt; },
             FrontSocketServer::Limits limits = {}) {
    server = std::make_unique<FrontSocketServer>(loop, path, std::move(admission), limits);
    ASSERT_TRUE(server->Listening());
    // The null pointer stands where the other tests pass their check for the front's own actions.
    service =
        std::make_unique<FrontService>(std::vector<NamedWindow>{{"MainForm", &window}}, *server, nullptr, answers);
    server->service = service.get();
  }
  // Turns the loop until the condition holds, or for long at most.
  bool Until(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      loop.RunPending();
      // Waits at most 5 ms, because the condition may depend on the client's socket, which the
      // loop's descriptor does not report.
      pollfd ready{loop.Descriptor(), POLLIN, 0};
      ::poll(&ready, 1, 5);
    }
    return true;
  }

  TempFolder folder;
  std::string path = folder / kFrontSocketName;
  struct Unasked : platform::UserMessages {
    void Information(const std::string&, const std::string&) override {}
    void Error(const std::string&) override {}
    bool Question(const std::string&) override { return false; }
    std::optional<std::string> SaveFileName(const platform::SaveFileDialog&) override { return std::nullopt; }
  };
  SdEventLoop loop;
  Unasked console;
  FrontAnswers answers{console};
  Window window;
  std::unique_ptr<FrontSocketServer> server;
  std::unique_ptr<FrontService> service;
};

TEST_F(FrontSocketTest, AFrontGetsTheStateAndItsClicksRunInTheService) {
  Start();
  int clicks = 0;
  window.box.OnClick = [&clicks] { ++clicks; };
  Client front(path);
  ASSERT_TRUE(front.Connected());
  ASSERT_TRUE(Until([&] { return front.ReadAvailable() && !front.messages.empty() &&
                                 std::holds_alternative<StateComplete>(front.messages.back()); }));
  EXPECT_EQ(front.messages.front(), Message(Hello{}));
  front.Write(EncodeFrame(Hello{}) +
              EncodeFrame(UserActionMessage{{"MainForm", "CheckBox3"}, {controls::UserActionKind::Click, 0, ""}}));
  ASSERT_TRUE(Until([&] { return clicks == 1; }));
  // The last message was StateComplete before the click, so a control state in that place is the
  // answer to it.
  ASSERT_TRUE(Until([&] { return front.ReadAvailable() && std::holds_alternative<ControlStateMessage>(front.messages.back()); }));
  EXPECT_TRUE(std::get<ControlStateMessage>(front.messages.back()).state.checked);
  EXPECT_EQ(server->Fronts(), 1u);
}

// A megabyte announced, or garbage: the front goes, the service stays for the next one.
TEST_F(FrontSocketTest, AFrontThatSendsTooMuchOrGarbageIsDropped) {
  Start();
  // The first four bytes are the body's length, highest byte first: 00 10 00 00 is 1048576, of
  // which only 4096 bytes follow, so the front must go without the rest arriving. The second case
  // announces 3 and sends 3. The explicit sizes 4 and 7 keep the zero bytes, at which a plain
  // literal would end.
  for (const std::string& bytes : {std::string("\x00\x10\x00\x00", 4) + std::string(4096, 'x'),
                                   EncodeFrame(Hello{}) + std::string("\x00\x00\x00\x03\x04zz", 7)}) {
    Client front(path);
    // Without this wait the one for 0 below could succeed before the front was even accepted.
    ASSERT_TRUE(Until([&] { return server->Fronts() == 1; }));
    front.Write(bytes);
    ASSERT_TRUE(Until([&] { return server->Fronts() == 0; }));
    EXPECT_TRUE(Until([&] { return !front.ReadAvailable(); })) << "the connection stays open";
  }
  Client next(path);
  EXPECT_TRUE(Until([&] { return server->Fronts() == 1; }));
}

TEST_F(FrontSocketTest, AUserWhoMayNotAttachIsToldWhy) {
  Start([](uid_t user) { return std::optional<std::string>("uid " + std::to_string(user) + " may not"); });
  Client front(path);
  ASSERT_TRUE(Until([&] { return !front.ReadAvailable(); }));
  // Just the refusal: no Hello and no state of the windows goes to a user who is not admitted.
  ASSERT_EQ(front.messages.size(), 1u);
  EXPECT_EQ(front.messages[0], Message(Refused{"uid " + std::to_string(::geteuid()) + " may not"}));
  EXPECT_EQ(server->Fronts(), 0u);
}

// A front that reads nothing: the service's changes pile up to the bound, never
// waited for, and then the front is dropped.
TEST_F(FrontSocketTest, AFrontThatStopsReadingIsDroppedNotWaitedFor) {
  Start([](uid_t) { return std::nullopt; }, {.maxQueuedBytes = 1u << 20, .maxFronts = 8});
  Client stopped(path);
  ASSERT_TRUE(Until([&] { return server->Fronts() == 1; }));
  const std::string line(1000, 'r');
  const auto started = std::chrono::steady_clock::now();
  for (int n = 0; n < 20000 && server->Fronts() == 1; ++n) window.log.Add(line);
  EXPECT_EQ(server->Fronts(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(FrontAdmissionTest, RootAndTheServicesOwnUserMayAttach) {
  // An empty result admits the user; a text is the reason for turning them away.
  EXPECT_EQ(FrontAdmission(0), std::nullopt);
  EXPECT_EQ(FrontAdmission(::geteuid()), std::nullopt);
  // No user logs in on a seat as a nobody.
  EXPECT_NE(FrontAdmission(65534), std::nullopt);
}

}  // namespace
