/*
 * Shows copies of the program's three windows whose work is done by a service elsewhere. The
 * copies are the ordinary window classes, built over services that mostly do nothing; Bind then
 * swaps most of their handlers for ones that send the user's action as a frame. Messages from the
 * service come in through Apply, which sets the copies' controls. The applying flag links the two
 * directions: while it is up, Forward sends nothing, so a change that came from the service is not
 * sent back to it as a user's action.
 */
#include "fronts/AttachedWindows.h"

#include <set>
#include <utility>
#include <vector>

#include "base/Log.h"
#include "forms/DevReader.h"
#include "forms/ProgramState.h"
#include "forms/Updated.h"
#include "forms/tools.h"
#include "platform/Services.h"

namespace fronts {
namespace {

// The copies' services where they run no handler of their own: nothing is read,
// written, timed, pinged or rebooted here.
struct NoLoop : platform::EventLoop {
  // An empty subscription stands for a watch or timer that was never started: the callback is
  // dropped and never runs.
  base::Subscription WatchDescriptor(int, unsigned, std::function<void(unsigned)>) override { return {}; }
  base::Subscription StartTimer(Milliseconds, std::function<void()>) override { return {}; }
  base::Subscription StartRepeatingTimer(Milliseconds, std::function<void()>, platform::TimerPrecision) override {
    return {};
  }
  base::Subscription WatchSignal(int, std::function<void()>) override { return {}; }
  void Post(std::function<void()>) override {}
  void Terminate(int) override {}
};
struct NoHid : platform::HidController {
  void Start() override {}
  void Enumerate() override {}
  std::shared_ptr<platform::HidDevice> CheckOutByIndex(int) override { return nullptr; }
  void CheckIn(const std::shared_ptr<platform::HidDevice>&) override {}
};
struct NoNotices : platform::DeviceNotices {
  base::Subscription Subscribe(std::function<void()>) override { return {}; }
};
struct NoClasses : platform::DeviceClasses {
  // Past the end already at index 0, which tells a walk over the classes that there are none.
  int ClassAt(std::uint32_t, platform::ClassGuid&) override { return platform::kClassIndexPastEnd; }
  std::string ClassDescription(const platform::ClassGuid&) override { return {}; }
  std::unique_ptr<platform::DeviceInfoSet> PresentDevices(const platform::ClassGuid&) override { return nullptr; }
};
struct NoPresenceWatch : platform::AdapterPresenceWatch {
  void SetEnabled(bool) override {}
};
struct NoClock : platform::Clock {
  platform::LocalDateTime Now() const override { return {}; }
};
struct NoSettingsFile : platform::SettingsFile {
  // Whatever is asked for, the caller's default comes back, so the copies start from defaults
  // until the service's state arrives.
  std::string ReadString(const std::string&, const std::string&, const std::string& defaultValue) const override {
    return defaultValue;
  }
  void WriteString(const std::string&, const std::string&, const std::string&) override {}
};
struct NoSettings : platform::SettingsFiles {
  std::string IniPath() const override { return {}; }
  // Must not be null: the windows' start-up reads call straight through the returned pointer.
  std::unique_ptr<platform::SettingsFile> Open(const std::string&) const override {
    return std::make_unique<NoSettingsFile>();
  }
};
struct NoAutostart : platform::Autostart {
  void SetAutostart(const std::string&, bool) override {}
};
struct NoExecutable : platform::ExecutablePath {
  std::string Path() const override { return {}; }
};
struct NoEcho : platform::IcmpEcho {
  base::Subscription Echo(const std::string&, Milliseconds, Done) override { return {}; }
};
struct NoReboot : platform::Reboot {
  // False means the system did not accept, the answer TTool::ShutdownWindows would hand on.
  bool Request() override { return false; }
};
// What the copies' start runs is the core's own (a census of adapters among it, over
// classes that list none): the lines it logs would tell of work this window never does.
template <typename Make>
auto MadeQuietly(Make make) {
  // Lives until make's result has been built, so the whole construction is silent, and this
  // thread's logging is back once the function returns.
  const base::ThreadLogSilenced quiet;
  return make();
}

struct NoRebootRecords : platform::RebootRecords {
  Seconds Now() const override { return 0; }
  // An empty list rather than nullopt: the records could be read and hold nothing.
  std::optional<std::vector<Seconds>> Read(const std::string&) override { return std::vector<Seconds>{}; }
  bool Write(const std::string&, const std::vector<Seconds>&) override { return false; }
};

}  // namespace

struct AttachedWindows::Parts {
  Parts(SendFrame sendFrame, CloseWindow closeWindow, platform::UserMessages& windowMessages,
        platform::Desktop& windowDesktop, platform::TextFiles& windowTextFiles,
        const platform::WindowLanguage& windowLanguage)
      : send(std::move(sendFrame)),
        close(std::move(closeWindow)),
        messages(windowMessages),
        desktop(windowDesktop),
        textFiles(windowTextFiles),
        language(windowLanguage) {}

  // The user's action on the copy, for the service to run on its control.
  void Forward(const std::string& window, const controls::Control& control, controls::UserAction action) {
    // Controls may run their handlers when Apply sets them; without this test such a change would
    // travel back to the service as if the user had made it.
    if (applying) return;
    send(EncodeFrame(UserActionMessage{{window, control.Name()}, std::move(action)}));
  }
  void Bind(const std::string& window, controls::Form& form);
  // The names are those that Bind is called with and that frames carry; any other gives null, and
  // Apply then finds no control.
  controls::Form* FormNamed(const std::string& name) {
    if (name == "MainForm") return &main;
    if (name == "HID") return &chooser;
    if (name == "Tool") return &tool;
    return nullptr;
  }

  SendFrame send;
  CloseWindow close;
  platform::UserMessages& messages;
  platform::Desktop& desktop;
  platform::TextFiles& textFiles;
  const platform::WindowLanguage& language;
  bool applying = false;
  // Kept so that the observers Bind puts on the edit fields go on being called.
  std::vector<base::Subscription> edits;

  NoLoop loop;
  NoHid hid;
  NoNotices notices;
  NoClasses classes;
  NoPresenceWatch presence;
  NoClock clock;
  NoSettings settings;
  NoAutostart autostart;
  NoExecutable executable;
  NoEcho echo;
  NoReboot reboot;
  NoRebootRecords rebootRecords;
  Services services{.loop = loop,
                    .hid = hid,
                    .deviceNotices = notices,
                    .deviceClasses = classes,
                    .adapterPresence = presence,
                    .clock = clock,
                    .messages = messages,
                    .desktop = desktop,
                    .settings = settings,
                    .autostart = autostart,
                    .executable = executable,
                    .textFiles = textFiles,
                    .icmp = echo,
                    .reboot = reboot,
                    .language = language,
                    .rebootRecords = rebootRecords};
  ProgramState state;
  Forms forms;
  // Comes before tool, whose Guard reads its options while it is constructed and expects the main
  // window's start-up read to be done.
  TMainForm main{forms, services, state};
  THID chooser{forms, services, state};
  TTool tool{forms, services, state};
};

// Every handler of the copies but those that act in the user's session is replaced: a
// user's action goes to the service, and the service's state comes back to the copy.
// Timers stop: they run in the service.
void AttachedWindows::Parts::Bind(const std::string& window, controls::Form& form) {
  using namespace controls;
  // The vendor's links, the contact texts for the clipboard, the save of the records.
  static const std::set<std::string> kWindowsOwn = {"Image3", "Image8", "Image2", "N1", "N2", "N3", "N4", "BitBtn3"};
  for (Control* control : form.Controls()) {
    // Tied to the main window because control names repeat between windows, as StaticText1 does in
    // HID and Tool. The controls skipped keep the handlers their form gave them.
    if (window == "MainForm" && kWindowsOwn.count(control->Name()) != 0) continue;
    const auto click = [this, window, control] { Forward(window, *control, {UserActionKind::Click, 0, ""}); };
    if (auto* timer = dynamic_cast<Timer*>(control)) {
      // Both are needed for a full stop: a disabled timer does not tick, and without a handler
      // nothing would run if it were enabled again by the service's state.
      timer->SetEnabled(false);
      timer->OnTimer = nullptr;
    } else if (auto* box = dynamic_cast<CheckBox*>(control)) {
      // A click carries no value, not even whether the box is now checked; the service gets only
      // which control was clicked.
      box->OnClick = click;
    } else if (auto* button = dynamic_cast<Button*>(control)) {
      button->OnClick = click;
    } else if (auto* combo = dynamic_cast<ComboBox*>(control)) {
      // The index travels, not the text: choosing the third entry sends 2.
      combo->OnChange = [this, window, combo] {
        Forward(window, *combo, {UserActionKind::Choose, combo->ItemIndex(), ""});
      };
    } else if (auto* list = dynamic_cast<ListBox*>(control)) {
      list->OnClick = [this, window, list] { Forward(window, *list, {UserActionKind::Choose, list->ItemIndex(), ""}); };
    } else if (auto* edit = dynamic_cast<Edit*>(control)) {
      // Sends the field's whole text at each change rather than the keystroke, so the service need
      // not know what stood there before.
      edits.push_back(edit->Observe(
          [this, window, edit] { Forward(window, *edit, {UserActionKind::Edit, 0, edit->Text()}); }));
    } else if (auto* bar = dynamic_cast<TaskPaneBar*>(control)) {
      // The new collapsed state is ignored, and the frame says only that the bar was toggled.
      bar->OnCollapsedChange = [this, window, bar](bool) { Forward(window, *bar, {UserActionKind::Toggle, 0, ""}); };
      for (std::size_t i = 0; i < bar->Items().size(); ++i) {
        // The index is captured by value, so each handler keeps its own: the second item sends 1.
        // Only items present at binding get a handler.
        bar->SetItemHandler(i, [this, window, bar, i] {
          Forward(window, *bar, {UserActionKind::ClickItem, static_cast<int>(i), ""});
        });
      }
    } else if (auto* image = dynamic_cast<Image*>(control)) {
      image->OnDblClick = [this, window, image] { Forward(window, *image, {UserActionKind::DoubleClick, 0, ""}); };
    } else if (auto* item = dynamic_cast<MenuItem*>(control)) {
      item->OnClick = click;
    } else if (auto* tray = dynamic_cast<TrayIcon*>(control)) {
      tray->OnDblClick = [this, window, tray] { Forward(window, *tray, {UserActionKind::DoubleClick, 0, ""}); };
      // The form's own handler shows the window when there is no tray; here that would act against
      // the shown state the service sends.
      tray->OnHostChange = nullptr;
    } else if (auto* shown = dynamic_cast<Window*>(control)) {
      // The forms' own show handlers would work from the copy's state: FormShow, for one, sets the
      // countdown's caption and logs its start.
      shown->OnShow = nullptr;
      shown->AfterClose = nullptr;
      shown->OnClose = [this, window, shown] { Forward(window, *shown, {UserActionKind::Close, 0, ""}); };
    }
  }
}

AttachedWindows::AttachedWindows(SendFrame send, CloseWindow close, platform::UserMessages& messages,
                                 platform::Desktop& desktop, platform::TextFiles& textFiles,
                                 const platform::WindowLanguage& language)
    : parts_(MadeQuietly([&] {
        // The lambda runs at once, inside this initialiser, so capturing the parameters by
        // reference and moving from them is sound.
        return std::make_unique<Parts>(std::move(send), std::move(close), messages, desktop, textFiles, language);
      })) {
  parts_->Bind("MainForm", parts_->main);
  parts_->Bind("HID", parts_->chooser);
  parts_->Bind("Tool", parts_->tool);
  // Replaces the handler THID's constructor set, which would store the item's device in the copy's
  // own state; the service needs only the index. This and the two changes below must follow Bind,
  // or it could overwrite them.
  parts_->chooser.DevListBox.OnClick = [this] {
    parts_->Forward("HID", parts_->chooser.DevListBox,
                    {controls::UserActionKind::Choose, parts_->chooser.DevListBox.ItemIndex(), ""});
  };
  // The tray's close ends this window alone; the service goes on.
  parts_->main.N6.OnClick = [this] { parts_->close(); };
  // Takes off the forwarding that Bind has just put on: closing the main window sends the service
  // no close, while closing the other two does.
  parts_->main.MainForm.OnClose = nullptr;
}

// Defined here because destroying the unique_ptr needs the complete Parts.
AttachedWindows::~AttachedWindows() = default;

Forms& AttachedWindows::Windows() { return parts_->forms; }

// The result tells whether the kind of message is one handled here, not whether it changed
// anything: a state for a control that is not found is dropped and still gives true.
bool AttachedWindows::Apply(const Message& message) {
  Parts& parts = *parts_;
  const auto place = [&parts](const ControlPlace& where) -> std::pair<controls::Form*, controls::Control*> {
    controls::Form* form = parts.FormNamed(where.window);
    return {form, form ? form->Find(where.control) : nullptr};
  };
  parts.applying = true;
  bool known = true;
  if (const auto* state = std::get_if<ControlStateMessage>(&message)) {
    const auto [form, control] = place(state->place);
    if (control != nullptr) controls::ApplyState(*control, *form, state->state);
  } else if (const auto* change = std::get_if<ItemChange>(&message)) {
    const auto [form, control] = place(change->place);
    // One item at a time, as the service's list changed, so that the view follows that
    // item alone: the report log grows for the whole run. An index outside the copy's
    // list changes none of its items.
    if (auto* list = dynamic_cast<controls::ItemList*>(control)) {
      const int at = change->index;
      // An insertion may go just past the last item, a deletion may not: in a list of 3, inserting
      // takes 0 to 3 and deleting 0 to 2.
      if (change->what == ItemChange::What::Inserted && at >= 0 && at <= list->Count()) {
        list->Insert(at, change->item);
      } else if (change->what == ItemChange::What::Deleted && at >= 0 && at < list->Count()) {
        list->Delete(at);
      }
      // Comes after the change, since the index refers to the list as it then stands; it is set
      // even when the item's index was refused.
      list->SetItemIndex(change->itemIndex);
    }
  } else if (const auto* question = std::get_if<Question>(&message)) {
    // Lowered before the question opens, because Forward would otherwise drop whatever the user
    // does while it is up.
    parts.applying = false;
    // Asked in the window, modal there; the service went on meanwhile.
    if (parts.messages.Question(question->text)) {
      // The action that led to the question goes back whole, now marked as confirmed; it is sent
      // directly, not through Forward. A refusal sends nothing.
      UserActionMessage confirmed = question->asked;
      confirmed.confirmed = true;
      parts.send(EncodeFrame(confirmed));
    }
  } else if (const auto* notice = std::get_if<Notice>(&message)) {
    parts.applying = false;
    if (notice->error) {
      parts.messages.Error(notice->text);
    } else {
      parts.messages.Information(notice->caption, notice->text);
    }
  } else {
    // These three are recognised but change no control; any other kind makes the result false.
    known = std::holds_alternative<Hello>(message) || std::holds_alternative<StateComplete>(message) ||
            std::holds_alternative<Refused>(message);
  }
  parts.applying = false;
  return known;
}

}  // namespace fronts
