#include "controls/ControlState.h"

namespace controls {

std::optional<ControlState> StateOf(const Control& control) {
  if (dynamic_cast<const Timer*>(&control) != nullptr) return std::nullopt;
  ControlState state;
  state.caption = control.Caption();
  state.visible = control.Visible();
  state.enabled = control.Enabled();
  if (const auto* box = dynamic_cast<const CheckBox*>(&control)) state.checked = box->Checked();
  if (const auto* list = dynamic_cast<const ItemList*>(&control)) {
    state.items = list->Items();
    state.itemIndex = list->ItemIndex();
  }
  if (const auto* edit = dynamic_cast<const Edit*>(&control)) state.text = edit->Text();
  if (const auto* tree = dynamic_cast<const TreeView*>(&control)) {
    state.roots = tree->Roots();
    state.expanded = tree->Expanded();
  }
  if (const auto* bar = dynamic_cast<const ProgressBar*>(&control)) {
    state.min = bar->Min();
    state.max = bar->Max();
    state.position = bar->Position();
  }
  if (const auto* bar = dynamic_cast<const TaskPaneBar*>(&control)) {
    for (const TaskPaneBar::Item& item : bar->Items()) state.barItems.push_back({item.caption, item.visible, item.checked});
    state.collapsed = bar->Collapsed();
  }
  if (const auto* pages = dynamic_cast<const PageList*>(&control)) {
    state.activePage = pages->ActivePage() ? pages->ActivePage()->Name() : std::string();
  }
  if (const auto* tray = dynamic_cast<const TrayIcon*>(&control)) state.imageIndex = tray->ImageIndex();
  if (const auto* window = dynamic_cast<const Window*>(&control)) {
    state.hasCloseCommand = window->HasCloseCommand();
    state.frontRequests = window->FrontRequests();
  }
  return state;
}

void ApplyState(Control& control, const Form& form, const ControlState& state) {
  control.SetCaption(state.caption);
  control.SetEnabled(state.enabled);
  if (auto* box = dynamic_cast<CheckBox*>(&control)) box->SetChecked(state.checked);
  if (auto* list = dynamic_cast<ItemList*>(&control)) {
    if (list->Items() != state.items) list->ReplaceItems(state.items);
    list->SetItemIndex(state.itemIndex);
  }
  if (auto* edit = dynamic_cast<Edit*>(&control)) edit->SetText(state.text);
  if (auto* tree = dynamic_cast<TreeView*>(&control)) {
    if (tree->Roots() != state.roots) tree->SetRoots(state.roots);
    if (state.expanded) tree->ExpandAll();
  }
  if (auto* bar = dynamic_cast<ProgressBar*>(&control)) {
    bar->SetRange(state.min, state.max);
    bar->SetPosition(state.position);
  }
  if (auto* bar = dynamic_cast<TaskPaneBar*>(&control)) {
    for (std::size_t i = 0; i < state.barItems.size() && i < bar->Items().size(); ++i) {
      bar->SetItemVisible(i, state.barItems[i].visible);
      bar->SetItemChecked(i, state.barItems[i].checked);
    }
    bar->SetCollapsed(state.collapsed);
  }
  if (auto* pages = dynamic_cast<PageList*>(&control)) {
    if (auto* page = dynamic_cast<Page*>(form.Find(state.activePage))) pages->SetActivePage(*page);
  }
  if (auto* tray = dynamic_cast<TrayIcon*>(&control)) tray->SetImageIndex(state.imageIndex);
  // A window shown after its contents, as the owner showed it; then brought to the
  // front as often as the owner asked, once the copy has caught up with it (a hidden
  // window ignores the request).
  control.SetVisible(state.visible);
  if (auto* window = dynamic_cast<Window*>(&control)) {
    if (!state.hasCloseCommand) window->RemoveCloseCommand();
    if (window->Visible() && window->FrontRequests() < state.frontRequests) window->BringToFront();
  }
}

bool ApplyUserAction(Control& control, const UserAction& action) {
  switch (action.kind) {
    case UserActionKind::Click:
      if (auto* box = dynamic_cast<CheckBox*>(&control)) return box->UserClick(), true;
      if (auto* button = dynamic_cast<Button*>(&control)) return button->UserClick(), true;
      if (auto* item = dynamic_cast<MenuItem*>(&control)) return item->UserClick(), true;
      return false;
    case UserActionKind::Choose:
      if (auto* list = dynamic_cast<ItemList*>(&control)) return list->UserChoose(action.index), true;
      return false;
    case UserActionKind::Edit:
      if (auto* edit = dynamic_cast<Edit*>(&control)) return edit->UserEdit(action.text), true;
      return false;
    case UserActionKind::Toggle:
      if (auto* bar = dynamic_cast<TaskPaneBar*>(&control)) return bar->UserToggle(), true;
      return false;
    case UserActionKind::ClickItem:
      if (auto* bar = dynamic_cast<TaskPaneBar*>(&control)) {
        if (action.index < 0 || static_cast<std::size_t>(action.index) >= bar->Items().size()) return false;
        bar->UserClickItem(static_cast<std::size_t>(action.index));
        return true;
      }
      return false;
    case UserActionKind::DoubleClick:
      if (auto* image = dynamic_cast<Image*>(&control)) return image->UserDoubleClick(), true;
      if (auto* tray = dynamic_cast<TrayIcon*>(&control)) return tray->UserDoubleClick(), true;
      return false;
    case UserActionKind::Close:
      if (auto* window = dynamic_cast<Window*>(&control)) return window->UserClose(), true;
      return false;
  }
  return false;
}

}  // namespace controls
