/*
 * Drives a FrontService over a small window of controls, with a recorder in memory in place of the
 * connections, so that no socket or event loop takes part. Messages go in encoded but without
 * their frame header, and what the service sends is decoded and filed by front. A front is
 * attached, says Hello where its actions are to run, and then its record is taken. Taking empties
 * the record, so a check sees only what came since the last one.
 */
#include "fronts/FrontService.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace fronts;

// The order of the members is the order in which their states are sent: after Hello at index 0
// come window, box, button and log, which puts the log at index 4. A control added here changes
// the counts of 7 in the first test.
struct Window : controls::Form {
  controls::Window window{this, "MainForm", "Kestrune"};
  controls::CheckBox box{this, "CheckBox3", "Звук"};
  controls::Button button{this, "BitBtn2", "Удалить статистику"};
  controls::ListBox log{this, "HistoryListBox"};
  controls::MenuItem close{this, "N6", "Закрыть программу"};
  controls::Timer timer{this, "Timer1", 500};
};

// Send makes a new reader for each call, so a call must bring a whole frame. ASSERT_TRUE returns
// from Send alone: a frame that does not decode is missing from the record while the test runs on.
struct Recorder : FrontConnections {
  void Send(FrontId front, std::string frame) override {
    FrameReader reader(kMaxServiceMessageBytes);
    reader.Feed(frame);
    const auto body = reader.Next();
    ASSERT_TRUE(body);
    const auto message = DecodeBody(*body);
    ASSERT_TRUE(message);
    sent[front].push_back(*message);
  }
  void Drop(FrontId front, const std::string& why) override { dropped[front] = why; }
  std::map<FrontId, std::vector<Message>> sent;
  std::map<FrontId, std::string> dropped;
};

struct Service {
  Service() {
    window.box.OnClick = [this] { ++clicks; };
    window.close.OnClick = [this] { ++closes; };
  }
  void Say(FrontId front, const Message& message) {
    const std::string frame = EncodeFrame(message);
    service.Received(front, std::string_view(frame).substr(kFrameHeaderBytes));
  }
  std::vector<Message> Take(FrontId front) { return std::exchange(connections.sent[front], {}); }
  // What the front is to ask or show, leaving out the states.
  std::vector<Message> Modal(FrontId front) {
    std::vector<Message> modal;
    for (Message& message : Take(front)) {
      if (!std::holds_alternative<ControlStateMessage>(message)) modal.push_back(std::move(message));
    }
    return modal;
  }

  struct Unasked : platform::UserMessages {
    void Information(const std::string&, const std::string&) override { ++shown; }
    void Error(const std::string&) override { ++shown; }
    bool Question(const std::string&) override { return ++shown, false; }
    std::optional<std::string> SaveFileName(const platform::SaveFileDialog&) override { return std::nullopt; }
    int shown = 0;
  };
  Window window;
  Recorder connections;
  Unasked console;
  FrontAnswers answers{console};
  int clicks = 0;
  int closes = 0;
  // Declared last because it is given the window, the connections and the answers above: it is
  // made after them and destroyed before them. The lambda names N6 as the front's own.
  FrontService service{{{"MainForm", &window}},
                       connections,
                       [](const ControlPlace& place, const controls::UserAction&) { return place.control == "N6"; },
                       answers};
};

TEST(FrontServiceTest, AFrontGetsTheWholeStateThenEachChange) {
  Service s;
  s.window.log.Add("first");
  s.service.Attached(1);
  const std::vector<Message> attach = s.Take(1);
  ASSERT_EQ(attach.size(), 7u) << "hello, five controls (no timer), complete";
  EXPECT_EQ(attach.front(), Message(Hello{}));
  EXPECT_EQ(attach.back(), Message(StateComplete{}));
  EXPECT_EQ(std::get<ControlStateMessage>(attach[4]).state.items, std::vector<std::string>{"first"});

  s.window.box.SetChecked(true);
  s.window.log.Add("second");
  s.window.log.SetItemIndex(1);
  s.window.log.Delete(0);
  s.window.log.SetVisible(false);
  // Read after all the changes, yet equal to what was sent: the box changed once, and the log's
  // whole state went out last.
  controls::ControlState box = *controls::StateOf(s.window.box);
  controls::ControlState log = *controls::StateOf(s.window.log);
  EXPECT_EQ(s.Take(1), (std::vector<Message>{
                           ControlStateMessage{{"MainForm", "CheckBox3"}, box},
                           ItemChange{{"MainForm", "HistoryListBox"}, ItemChange::What::Inserted, 1, "second", -1},
                           ItemChange{{"MainForm", "HistoryListBox"}, ItemChange::What::Selected, 0, "", 1},
                           ItemChange{{"MainForm", "HistoryListBox"}, ItemChange::What::Deleted, 0, "", 0},
                           ControlStateMessage{{"MainForm", "HistoryListBox"}, log},
                       }));

  // A second front sees the same; one gone hears nothing more.
  s.service.Attached(2);
  EXPECT_EQ(s.Take(2).size(), 7u);
  s.service.Detached(1);
  s.window.box.SetChecked(false);
  EXPECT_TRUE(s.Take(1).empty());
  EXPECT_EQ(s.Take(2).size(), 1u);
}

TEST(FrontServiceTest, TheUsersActionsRunHereOnceTheFrontHasSaidHello) {
  Service s;
  s.service.Attached(1);
  s.Say(1, Hello{});
  s.Say(1, UserActionMessage{{"MainForm", "CheckBox3"}, {controls::UserActionKind::Click, 0, ""}});
  EXPECT_EQ(s.clicks, 1);
  EXPECT_TRUE(s.window.box.Checked());
  // An action that is the front's own is ignored here, not treated as a breach that drops the
  // front.
  s.Say(1, UserActionMessage{{"MainForm", "N6"}, {controls::UserActionKind::Click, 0, ""}});
  EXPECT_EQ(s.closes, 0) << "the tray's close is the front's own";
  EXPECT_TRUE(s.connections.dropped.empty());
}

// The service asks nobody: the question goes to the window, and the action comes back
// confirmed; what the handler shows goes to the window too.
TEST(FrontServiceTest, AHandlersQuestionIsTheWindowsToAsk) {
  Service s;
  int deletions = 0;
  s.window.button.OnClick = [&] {
    // On the first run Question sends the question out with the click that raised it and returns
    // false. The confirmed click runs the handler again from its start, and Question then returns
    // true, so whatever stands ahead of the question is done twice.
    if (!s.answers.Question("Удалить статистику перезагрузок?")) return;
    ++deletions;
    s.answers.Information("Информация", "удалено");
  };
  s.service.Attached(1);
  s.Say(1, Hello{});
  s.Take(1);
  const UserActionMessage click{{"MainForm", "BitBtn2"}, {controls::UserActionKind::Click, 0, ""}, false};
  s.Say(1, click);
  EXPECT_EQ(deletions, 0);
  EXPECT_EQ(s.Modal(1), (std::vector<Message>{Question{click, "Удалить статистику перезагрузок?"}}));
  UserActionMessage confirmed = click;
  confirmed.confirmed = true;
  s.Say(1, confirmed);
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(s.Modal(1), (std::vector<Message>{Notice{"Информация", "удалено", false}}));
  EXPECT_EQ(s.console.shown, 0) << "nothing reached the service's own messages";
  s.answers.Question("outside an action");
  EXPECT_EQ(s.console.shown, 1);
}

struct DropCase {
  std::string name;
  std::vector<Message> said;
  std::string body;  // sent after what was said, when not empty
  // Only a Hello of another version is answered with Refused as well as the drop; the other
  // breaches get the drop alone.
  bool refused;
};

TEST(FrontServiceTest, AFrontThatBreaksTheRulesIsDropped) {
  const Message click = UserActionMessage{{"MainForm", "CheckBox3"}, {controls::UserActionKind::Click, 0, ""}};
  const std::vector<DropCase> cases = {
      {"ActionBeforeHello", {click}, "", false},
      {"OtherVersion", {Hello{2}}, "", true},
      {"HelloTwice", {Hello{}, Hello{}}, "", false},
      {"ServicesMessage", {Hello{}, StateComplete{}}, "", false},
      {"UnknownControl", {Hello{}, UserActionMessage{{"MainForm", "Nothing"}, {controls::UserActionKind::Click, 0, ""}}},
       "", false},
      {"UnknownWindow", {Hello{}, UserActionMessage{{"Other", "CheckBox3"}, {controls::UserActionKind::Click, 0, ""}}},
       "", false},
      {"Garbage", {Hello{}}, "\x04garbage", false},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    s.service.Attached(7);
    // Clears the messages of attaching, so that the last one checked below can only answer what
    // was said.
    s.Take(7);
    for (const Message& message : c.said) s.Say(7, message);
    if (!c.body.empty()) s.service.Received(7, c.body);
    EXPECT_EQ(s.connections.dropped.count(7), 1u);
    // The click in ActionBeforeHello is valid but for its order, so a count of 0 shows it was not
    // run.
    EXPECT_EQ(s.clicks, 0);
    const auto sent = s.Take(7);
    EXPECT_EQ(!sent.empty() && std::holds_alternative<Refused>(sent.back()), c.refused);
  }
}

}  // namespace
