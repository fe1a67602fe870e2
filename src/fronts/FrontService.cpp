#include "fronts/FrontService.h"

#include <utility>

#include "base/Dispatch.h"
#include "base/Log.h"

namespace fronts {
namespace {

// A list's state without its items: copying ten thousand lines for each new line of the
// report log would cost the loop more than the line itself.
controls::ControlState StateApartFromItems(const controls::ItemList& list) {
  controls::ControlState rest;
  rest.caption = list.Caption();
  rest.visible = list.Visible();
  rest.enabled = list.Enabled();
  rest.itemIndex = list.ItemIndex();
  return rest;
}

bool SameApartFromSelection(controls::ControlState a, const controls::ControlState& b) {
  a.itemIndex = b.itemIndex;
  return a == b;
}

}  // namespace

FrontService::FrontService(std::vector<NamedWindow> windows, FrontConnections& connections, FrontsOwn frontsOwn,
                           FrontAnswers& answers)
    : windows_(std::move(windows)), connections_(connections), frontsOwn_(std::move(frontsOwn)), answers_(answers) {
  for (const NamedWindow& window : windows_) {
    for (controls::Control* control : window.form->Controls()) Observe(window.name, *control);
  }
}

void FrontService::Observe(const std::string& window, controls::Control& control) {
  if (!controls::StateOf(control)) return;
  observations_.push_back(control.Observe([this, window, &control] { Changed(window, control); }));
}

void FrontService::Attached(FrontId front) {
  fronts_[front] = Front{};
  connections_.Send(front, EncodeFrame(Hello{}));
  for (const NamedWindow& window : windows_) {
    for (const controls::Control* control : window.form->Controls()) {
      const ControlPlace place{window.name, control->Name()};
      if (const auto* list = dynamic_cast<const controls::ItemList*>(control)) {
        sentLists_[list] = {list->Revision(), StateApartFromItems(*list)};
      }
      if (controls::StateOf(*control)) connections_.Send(front, WholeState(place, *control));
    }
  }
  connections_.Send(front, EncodeFrame(StateComplete{}));
}

void FrontService::Detached(FrontId front) { fronts_.erase(front); }

void FrontService::Changed(const std::string& window, controls::Control& control) {
  if (fronts_.empty()) return;
  const ControlPlace place{window, control.Name()};
  if (const auto* list = dynamic_cast<const controls::ItemList*>(&control)) {
    SendToAll(ListChange(place, *list));
  } else {
    SendToAll(WholeState(place, control));
  }
}

std::string FrontService::ListChange(const ControlPlace& place, const controls::ItemList& list) {
  SentList& sent = sentLists_[&list];
  const controls::ControlState rest = StateApartFromItems(list);
  const bool sameRest = SameApartFromSelection(rest, sent.rest);
  const auto& change = list.LastItemsChange();
  std::string frame;
  if (sameRest && list.Revision() == sent.revision + 1 && change.kind != controls::ItemList::ItemsChange::Kind::Reset) {
    const bool inserted = change.kind == controls::ItemList::ItemsChange::Kind::Inserted;
    frame = EncodeFrame(ItemChange{place, inserted ? ItemChange::What::Inserted : ItemChange::What::Deleted,
                                   change.index, inserted ? list.Items()[static_cast<std::size_t>(change.index)] : "",
                                   list.ItemIndex()});
  } else if (sameRest && list.Revision() == sent.revision) {
    frame = EncodeFrame(ItemChange{place, ItemChange::What::Selected, 0, "", list.ItemIndex()});
  } else {
    frame = WholeState(place, list);
  }
  sent = {list.Revision(), rest};
  return frame;
}

std::string FrontService::WholeState(const ControlPlace& place, const controls::Control& control) {
  return EncodeFrame(ControlStateMessage{place, *controls::StateOf(control)});
}

void FrontService::SendToAll(const std::string& frame) {
  // A copy: a drop may come back into Detached while the loop runs.
  std::vector<FrontId> fronts;
  for (const auto& [front, state] : fronts_) fronts.push_back(front);
  for (const FrontId front : fronts) connections_.Send(front, frame);
}

void FrontService::Received(FrontId front, std::string_view body) {
  const auto known = fronts_.find(front);
  if (known == fronts_.end()) return;
  const std::optional<Message> message = DecodeBody(body);
  if (!message) return connections_.Drop(front, "it sent a malformed message");
  if (const auto* hello = std::get_if<Hello>(&*message)) {
    if (known->second.greeted) return connections_.Drop(front, "it said hello twice");
    if (hello->version != kWireVersion) {
      connections_.Send(front, EncodeFrame(Refused{"the service speaks version " + std::to_string(kWireVersion) +
                                                   " of the front's wire, the window " +
                                                   std::to_string(hello->version)}));
      return connections_.Drop(front, "it speaks version " + std::to_string(hello->version));
    }
    known->second.greeted = true;
    return;
  }
  const auto* action = std::get_if<UserActionMessage>(&*message);
  if (!known->second.greeted || action == nullptr) return connections_.Drop(front, "it sent what fronts do not send");
  Act(front, *action);
}

// Through the top-level error display, as a click in a window of the service's own.
void FrontService::Act(FrontId front, const UserActionMessage& message) {
  if (frontsOwn_ && frontsOwn_(message.place, message.action)) return;
  for (const NamedWindow& window : windows_) {
    if (window.name != message.place.window) continue;
    controls::Control* control = window.form->Find(message.place.control);
    if (control == nullptr) break;
    FrontAnswers::Asked asked;
    {
      FrontAnswers::Scope scope(answers_, message.confirmed);
      base::Dispatch([control, &message] { controls::ApplyUserAction(*control, message.action); });
      asked = scope.What();
    }
    if (fronts_.count(front) == 0) return;
    for (const Notice& notice : asked.notices) connections_.Send(front, EncodeFrame(notice));
    if (!asked.questions.empty()) {
      UserActionMessage again = message;
      again.confirmed = false;
      connections_.Send(front, EncodeFrame(Question{std::move(again), asked.questions.front()}));
    }
    // The front applied the action to its copy first: where the service's control took
    // none (hidden here, or disabled), the copy is put right.
    if (fronts_.count(front) != 0 && controls::StateOf(*control) &&
        dynamic_cast<const controls::ItemList*>(control) == nullptr) {
      connections_.Send(front, WholeState(message.place, *control));
    }
    return;
  }
  connections_.Drop(front, "it acted on a control the service has not: " + message.place.window + "/" +
                               message.place.control);
}

}  // namespace fronts
