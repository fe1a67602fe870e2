// The service's windows over test doubles, and an attached window's copies of them,
// joined by the wire in memory: the copies show the service's state, and the user's
// actions on them run the service's handlers there and nowhere else.

#include "fronts/AttachedWindows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdapterWatchFixture.h"
#include "FakeProgram.h"
#include "WatchdogCodes.h"
#include "fronts/FrontService.h"
#include "forms/DevReader.h"
#include "forms/Updated.h"
#include "forms/tools.h"

namespace {

using namespace fronts;
using fakes::Bytes;

// Frames straight from the service to the one front, and back.
struct InMemory : FrontConnections {
  void Send(FrontId, std::string frame) override { toFront.push_back(std::move(frame)); }
  void Drop(FrontId, const std::string& why) override { dropped = why; }
  std::vector<std::string> toFront;
  std::string dropped;
};

// The service's windows with their messages through the front's answers, as the
// program makes them, and one watchdog.
struct Attached : fakes::FakeServices {
  // What the test sets on the doubles before the windows are made.
  explicit Attached(const std::function<void(fakes::FakeServices&)>& before = {})
      : prepared(Prepare(before)) {
    loop.RunPosted();
    main.Timer1.Fire();
    device->writes.clear();
    service.Attached(1);
    toService.push_back(EncodeFrame(Hello{}));
    Deliver();
  }
  void Report(const Bytes& data) {
    if (!hid.Deliver(device, 0, data)) ADD_FAILURE() << "the watchdog is not being read";
  }
  // Bytes 1 to 3 of every report written since the last call.
  std::vector<Bytes> Codes() {
    std::vector<Bytes> codes;
    for (const auto& w : device->writes) codes.push_back(Bytes(w.begin() + 1, w.begin() + 4));
    device->writes.clear();
    return codes;
  }
  // What the service sent reaches the copies; what the copies sent reaches the service.
  void Deliver() {
    while (!connections.toFront.empty() || !toService.empty()) {
      for (const std::string& frame : std::exchange(connections.toFront, {})) {
        const auto message = DecodeBody(std::string_view(frame).substr(kFrameHeaderBytes));
        ASSERT_TRUE(message);
        ASSERT_TRUE(copies.Apply(*message));
      }
      for (const std::string& frame : std::exchange(toService, {})) {
        service.Received(1, std::string_view(frame).substr(kFrameHeaderBytes));
      }
    }
  }
  TMainForm& Copy() { return *copies.Windows().MainForm; }

  bool Prepare(const std::function<void(fakes::FakeServices&)>& before) {
    if (before) before(*this);
    return true;
  }
  bool prepared;
  FrontAnswers answers{messages};
  Services answering = With({.messages = &answers});
  fakes::FakeWindows windows{answering};
  TMainForm& main = windows.main;
  THID& chooser = windows.chooser;
  TTool& tool = windows.tool;
  std::shared_ptr<fakes::PluggedDevice> device = hid.Plug(watchdog::kWatchdogProduct);
  InMemory connections;
  FrontService service{{{"MainForm", &main}, {"HID", &chooser}, {"Tool", &tool}},
                       connections,
                       [](const ControlPlace& place, const controls::UserAction&) { return place.control == "N6"; },
                       answers};
  std::vector<std::string> toService;
  int closes = 0;
  // The window's own dialogs, desktop, files and language.
  fakes::FakeMessages windowMessages;
  fakes::FakeDesktop windowDesktop;
  fakes::FakeTextFiles windowFiles;
  platform::SourceLanguage windowLanguage;
  AttachedWindows copies{[this](std::string frame) { toService.push_back(std::move(frame)); },
                         [this] { ++closes; },
                         windowMessages,
                         windowDesktop,
                         windowFiles,
                         windowLanguage};
};

TEST(AttachedWindowsTest, TheCopiesShowTheServicesWindows) {
  Attached a;
  a.Report(watchdog_codes::Frame(watchdog_codes::kSettingsReport, {1, 4, 3, 0}));
  a.Deliver();
  EXPECT_TRUE(a.Copy().CheckBox3.Checked());
  EXPECT_EQ(a.Copy().ComboBox2.ItemIndex(), 4);
  EXPECT_EQ(a.Copy().dxWinXPBar1.Caption(), "Кеструн версия 3");
  EXPECT_EQ(a.Copy().HistoryListBox.Items(), a.main.HistoryListBox.Items());
  EXPECT_EQ(a.copies.Windows().HID->DevListBox.Items(), a.chooser.DevListBox.Items());
  for (int record = 0; record < 3; ++record) {
    a.Report(watchdog_codes::Frame(watchdog_codes::kResetRecordReport, {0, 24, 3, 15, 10, 5}));
  }
  a.Deliver();
  EXPECT_EQ(a.Copy().TimeListBox.Items(), a.main.TimeListBox.Items());
  EXPECT_EQ(a.Copy().HistoryListBox.Items(), a.main.HistoryListBox.Items());
  EXPECT_EQ(a.Copy().HistoryListBox.ItemIndex(), a.main.HistoryListBox.ItemIndex());
}

// A list's change reaches the copy as that one change, so that the window's view
// follows it alone rather than copying every line of a long report log; a change at
// no place of the copy's list changes no item.
TEST(AttachedWindowsTest, ACopysListFollowsEachChangeAlone) {
  Attached a;
  controls::ListBox& copied = a.Copy().HistoryListBox;
  using Kind = controls::ItemList::ItemsChange::Kind;
  std::uint64_t revision = copied.Revision();
  a.Report(watchdog_codes::Frame(watchdog_codes::kSettingsReport, {1, 4, 3, 0}));
  a.Deliver();
  ASSERT_EQ(copied.Items(), a.main.HistoryListBox.Items());
  EXPECT_EQ(copied.Revision(), revision + 1);
  EXPECT_EQ(copied.LastItemsChange().kind, Kind::Inserted);
  EXPECT_EQ(copied.LastItemsChange().index, copied.Count() - 1);

  const ControlPlace place{"MainForm", "HistoryListBox"};
  const struct {
    const char* what;
    ItemChange change;
    bool applied;
    Kind kind;
  } cases[] = {
      {"the oldest line out", {place, ItemChange::What::Deleted, 0, "", 0}, true, Kind::Deleted},
      {"a line in at the top", {place, ItemChange::What::Inserted, 0, "first", 0}, true, Kind::Inserted},
      {"a line past the end", {place, ItemChange::What::Inserted, copied.Count() + 2, "far", 0}, false, Kind::Inserted},
      {"a line out past the end", {place, ItemChange::What::Deleted, copied.Count() + 2, "", 0}, false, Kind::Inserted},
      {"a line out before the start", {place, ItemChange::What::Deleted, -1, "", 0}, false, Kind::Inserted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    revision = copied.Revision();
    const std::vector<std::string> before = copied.Items();
    EXPECT_TRUE(a.copies.Apply(c.change));
    EXPECT_EQ(copied.Revision(), revision + (c.applied ? 1 : 0));
    if (!c.applied) {
      EXPECT_EQ(copied.Items(), before);
      continue;
    }
    EXPECT_EQ(copied.LastItemsChange().kind, c.kind);
    EXPECT_EQ(copied.LastItemsChange().index, c.change.index);
  }
  EXPECT_EQ(copied.Items().front(), "first");
  EXPECT_EQ(copied.ItemIndex(), 0) << "the selection the service sent";
}

TEST(AttachedWindowsTest, AClickOnACopyRunsTheServicesHandlerOnce) {
  Attached a;
  a.Report(watchdog_codes::Frame(watchdog_codes::kSettingsReport, {1, 4, 3, 0}));
  a.Deliver();
  a.Codes();
  a.Copy().CheckBox3.UserClick();
  a.Deliver();
  EXPECT_EQ(a.Codes(), std::vector<Bytes>{watchdog_codes::kSoundOffCommand});
  EXPECT_FALSE(a.main.CheckBox3.Checked());
  EXPECT_FALSE(a.Copy().CheckBox3.Checked());

  // An option ticked in the window is the service's, stored by it.
  a.Copy().CheckBox7.UserClick();
  a.Deliver();
  EXPECT_TRUE(a.main.CheckBox7.Checked());
  EXPECT_EQ((a.settings.values[{"Message_KS_Correct", "CheckboxVal"}]), "1");

  // A bar opened in the window opens the service's, and its page list with it.
  a.Copy().JvXPBar2.UserToggle();
  a.Deliver();
  EXPECT_FALSE(a.main.JvXPBar2.Collapsed());
  EXPECT_TRUE(a.Copy().JvPageList1.Visible());
  EXPECT_EQ(a.Copy().JvPageList1.ActivePage()->Name(), a.main.JvPageList1.ActivePage()->Name());
}

// A click the service's control does not take (hidden there) leaves the copy as the
// service's control is.
TEST(AttachedWindowsTest, ACopyTheServiceDidNotFollowIsPutRight) {
  Attached a;
  a.main.CheckBox3.SetVisible(false);
  a.Copy().CheckBox3.SetVisible(true);  // as a copy out of step would be
  const bool before = a.main.CheckBox3.Checked();
  a.Copy().CheckBox3.UserClick();
  a.Deliver();
  EXPECT_EQ(a.main.CheckBox3.Checked(), before);
  EXPECT_EQ(a.Copy().CheckBox3.Checked(), before);
  EXPECT_TRUE(a.Codes().empty());
}

// The tray's close ends the window alone: the service hears nothing and goes on.
TEST(AttachedWindowsTest, TheTraysCloseIsTheWindowsOwn) {
  Attached a;
  a.Copy().N6.UserClick();
  a.Deliver();
  EXPECT_EQ(a.closes, 1);
  EXPECT_FALSE(a.loop.terminated);
  EXPECT_TRUE(a.Codes().empty());
  EXPECT_TRUE(a.messages.questions.empty()) << "the service asked nobody";
  EXPECT_EQ(a.connections.dropped, "");
}

// The delete button's question is asked in the window; its Yes deletes in the service.
// The links, the clipboard and the save of the records act in the window's session.
TEST(AttachedWindowsTest, QuestionsLinksAndFilesAreTheWindowsSessions) {
  Attached a;
  a.Report(watchdog_codes::Frame(watchdog_codes::kResetRecordReport, {0, 24, 3, 15, 10, 5}));
  a.Deliver();
  a.Codes();
  a.windowMessages.answers = {false, true};
  a.Copy().BitBtn2.UserClick();
  a.Deliver();
  EXPECT_EQ(a.windowMessages.questions, std::vector<std::string>{"Удалить статистику перезагрузок?"});
  EXPECT_TRUE(a.Codes().empty()) << "answered No in the window";
  a.Copy().BitBtn2.UserClick();
  a.Deliver();
  EXPECT_EQ(a.Codes(), std::vector<Bytes>{watchdog_codes::kClearStatisticsCommand});
  EXPECT_EQ(a.Copy().TimeListBox.Count(), 0);
  EXPECT_TRUE(a.messages.questions.empty()) << "the service asked nobody of its own";

  a.Report(watchdog_codes::Frame(watchdog_codes::kResetRecordReport, {0, 24, 3, 15, 10, 5}));
  a.Deliver();
  a.windowMessages.chosenFiles = {"/home/user/records.txt"};
  a.Copy().BitBtn3.UserClick();
  EXPECT_EQ(a.windowFiles.files["/home/user/records.txt"], a.main.TimeListBox.Items());
  EXPECT_TRUE(a.textFiles.files.empty()) << "the service wrote no file";

  a.Copy().Image3.UserDoubleClick();
  EXPECT_EQ(a.windowDesktop.opened.size(), 1u);
  EXPECT_TRUE(a.desktop.opened.empty());
  EXPECT_TRUE(a.toService.empty());
}

// A display adapter lost: the service's countdown opens in the window, and the window's
// Cancel closes the service's, so that no reboot is asked for.
TEST(AttachedWindowsTest, TheCountdownOpensInTheWindowAndItsCancelIsTheServices) {
  Attached a([](fakes::FakeServices& services) {
    for (const auto& [section, value] : {std::pair{"CH_Card", "1"}, {"CH_RESTART_ACTION_DEFINITION", "0"},
                                         {"Video_card", "2"}, {"Video_card_Date", "01.02.2024"},
                                         {"To_restart_the_PC_programmatically", "1"}}) {
      services.settings.values[{section, "CheckboxVal"}] = value;
    }
    services.deviceClasses.classes = fakes::MachineWith(2);
  });
  a.deviceClasses.classes = fakes::MachineWith(1);
  a.deviceNotices.Raise();
  a.Deliver();
  TTool& copy = *a.copies.Windows().Tool;
  ASSERT_TRUE(a.tool.Tool.Visible());
  EXPECT_TRUE(copy.Tool.Visible());
  a.tool.Timer1.Fire();
  a.Deliver();
  EXPECT_EQ(copy.ProgressBar1.Position(), 1);
  EXPECT_EQ(copy.ProgressBar1.Max(), 60);

  copy.BitBtn1.UserClick();
  a.Deliver();
  EXPECT_FALSE(a.tool.Tool.Visible());
  EXPECT_FALSE(copy.Tool.Visible());
  for (int tick = 0; tick < 100; ++tick) a.tool.Timer1.Fire();
  EXPECT_EQ(a.reboot.requests, 0);
  EXPECT_FALSE(a.loop.terminated);
}

// The copies' timers are stopped: the countdown and the scheduler run in the service.
TEST(AttachedWindowsTest, TheCopiesRunNothingOfTheirOwn) {
  Attached a;
  for (controls::Form* form : {static_cast<controls::Form*>(a.copies.Windows().MainForm),
                               static_cast<controls::Form*>(a.copies.Windows().HID),
                               static_cast<controls::Form*>(a.copies.Windows().Tool)}) {
    for (controls::Control* control : form->Controls()) {
      if (auto* timer = dynamic_cast<controls::Timer*>(control)) {
        EXPECT_FALSE(timer->Enabled()) << timer->Name();
      }
    }
  }
  a.copies.Windows().Tool->Timer1.Fire();
  a.Copy().Timer1.Fire();
  EXPECT_TRUE(a.toService.empty());
}

}  // namespace
