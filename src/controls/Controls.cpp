#include "controls/Controls.h"

#include <stdexcept>
#include <string>

namespace controls {

void CheckBox::UserClick() {
  if (!Actionable()) return;
  SetChecked(!checked_);
  base::Dispatch(OnClick);
}

void Button::UserClick() {
  if (Actionable()) base::Dispatch(OnClick);
}

ItemList::ItemList(Form* owner, std::string name, std::vector<std::string> items)
    : Control(owner, std::move(name)), items_(std::move(items)) {}

void ItemList::InsertItem(int index, const std::string& item) {
  if (index < 0 || index > Count()) throw std::out_of_range(Name() + ": no place " + std::to_string(index) + " to insert at");
  items_.insert(items_.begin() + index, item);
  // An insertion at or before the selected item pushes it down: with 2 selected, inserting at 2
  // makes it 3. With nothing selected, the -1 is below every valid index and stays.
  if (itemIndex_ >= index) ++itemIndex_;
  ItemsChanged(ItemsChange::Kind::Inserted, index);
}

void ItemList::DeleteItem(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range(Name() + ": no item " + std::to_string(index) + " to delete");
  items_.erase(items_.begin() + index);
  // With 3 selected, deleting 1 moves the selection to 2, deleting 3 clears it, and deleting 5
  // leaves it alone.
  if (itemIndex_ == index) {
    itemIndex_ = kNoSelection;
  } else if (itemIndex_ > index) {
    --itemIndex_;
  }
  ItemsChanged(ItemsChange::Kind::Deleted, index);
}

bool ItemList::ClearItems() {
  if (items_.empty() && itemIndex_ == kNoSelection) return false;
  items_.clear();
  itemIndex_ = kNoSelection;
  ItemsChanged(ItemsChange::Kind::Reset, 0);
  return true;
}

void ItemList::ResetItems(const std::vector<std::string>& items) {
  items_ = items;
  itemIndex_ = kNoSelection;
  ItemsChanged(ItemsChange::Kind::Reset, 0);
}

void ItemList::ItemsChanged(ItemsChange::Kind kind, int index) {
  // The count and the description must change together: a view one revision behind relies on
  // lastChange_ describing exactly that step.
  ++revision_;
  lastChange_ = {kind, index};
}

void ItemList::SetItemIndex(int index) {
  Assign(itemIndex_, index >= 0 && index < Count() ? index : kNoSelection);
}

void ComboBox::UserSelect(int index) {
  if (!Actionable() || index < 0 || index >= Count()) return;
  SetItemIndex(index);
  // Runs also when the user picks the item already selected, although the observers then hear
  // nothing.
  base::Dispatch(OnChange);
}

void TreeView::SetRoots(std::vector<Node> roots) {
  roots_ = std::move(roots);
  // New contents start folded, so a later ExpandAll is a real change; Assign would ignore it if
  // the flag were still set.
  expanded_ = false;
  Changed();
}

std::size_t TreeView::AddRoot(const std::string& text) {
  roots_.push_back({text, {}});
  expanded_ = false;
  Changed();
  return roots_.size() - 1;
}

void TreeView::AddChild(std::size_t rootIndex, const std::string& text) {
  // at() throws for an unknown root before anything has changed.
  roots_.at(rootIndex).children.push_back({text, {}});
  expanded_ = false;
  Changed();
}

void TreeView::DeleteRoot(std::size_t rootIndex) {
  if (rootIndex >= roots_.size()) throw std::out_of_range(Name() + ": no root " + std::to_string(rootIndex));
  roots_.erase(roots_.begin() + static_cast<std::ptrdiff_t>(rootIndex));
  Changed();
}

std::size_t TreeView::NodeCount() const {
  std::size_t count = 0;
  // A std::function rather than a plain lambda, because it has to call itself for the children.
  const std::function<void(const Node&)> add = [&](const Node& node) {
    ++count;
    for (const Node& child : node.children) add(child);
  };
  for (const Node& root : roots_) add(root);
  return count;
}

void ProgressBar::SetRange(int min, int max) {
  // Both ends are set before the one notification, so no observer sees a new minimum with an old
  // maximum.
  if (min_ == min && max_ == max) return;
  min_ = min;
  max_ = max;
  Changed();
}

TaskPaneBar::TaskPaneBar(Form* owner, std::string name, std::string caption,
                         const std::vector<std::string>& itemCaptions)
    : Control(owner, std::move(name), std::move(caption)) {
  for (const auto& itemCaption : itemCaptions) items_.push_back({itemCaption, true, false, {}});
}

void TaskPaneBar::SetItemVisible(std::size_t index, bool visible) { Assign(items_.at(index).visible, visible); }

void TaskPaneBar::SetItemChecked(std::size_t index, bool checked) { Assign(items_.at(index).checked, checked); }

void TaskPaneBar::CheckOnlyItem(std::size_t index) {
  // Each item that changes notifies by itself. Going from item 2 to item 0 checks 0 first and
  // unchecks 2 afterwards, so observers briefly see both checked. An index past the end unchecks
  // everything.
  for (std::size_t i = 0; i < items_.size(); ++i) SetItemChecked(i, i == index);
}

void TaskPaneBar::ResetItemMarks() {
  for (std::size_t i = 0; i < items_.size(); ++i) SetItemChecked(i, false);
  if (!items_.empty()) SetItemChecked(0, true);
}

void TaskPaneBar::SetCollapsed(bool collapsed) {
  if (collapsed == collapsed_) return;
  // During this call Collapsed() still gives the old state; the new one is only in the argument.
  if (OnCollapsedChange) OnCollapsedChange(collapsed);
  Assign(collapsed_, collapsed);
}

void TaskPaneBar::UserToggle() {
  if (Actionable()) base::Dispatch([this] { SetCollapsed(!collapsed_); });
}

void TaskPaneBar::UserClickItem(std::size_t index) {
  if (!Actionable() || collapsed_ || index >= items_.size() || !items_[index].visible) return;
  // Copy: the handler may rebind or change the item it was called for.
  Handler handler = items_[index].onClick;
  base::Dispatch(handler);
  // The bar was open at the check above, so this acts only if it has been collapsed since, and
  // opens it again.
  SetCollapsed(false);
}

PageList::PageList(Form* owner, std::string name, std::vector<Page*> pages, Page* active)
    : Control(owner, std::move(name)), pages_(std::move(pages)), active_(active) {}

Timer::Timer(Form* owner, std::string name, int intervalMs, bool enabled)
    : Control(owner, std::move(name)), interval_(intervalMs) {
  SetEnabled(enabled);
}

Window::Window(Form* owner, std::string name, std::string caption)
    : Control(owner, std::move(name), std::move(caption)) {
  // A control starts out visible; hidden here, the first Show takes the full path and runs OnShow.
  SetVisible(false);
}

void Window::Show() {
  // Like any toolkit's window: showing one that is already shown only raises it.
  if (Visible()) {
    BringToFront();
    return;
  }
  SetVisible(true);
  if (OnShow) OnShow();
}

void Window::BringToFront() {
  if (!Visible()) return;
  // A count rather than a flag, so that each request differs from the last and can be noticed by a
  // view.
  ++frontRequests_;
  Changed();
}

void Window::UserClose() {
  base::Dispatch([this] { Close(); });
}

void Window::Close() {
  // OnClose runs while the window is still visible, AfterClose once it is hidden. Both run even if
  // the window was hidden already.
  if (OnClose) OnClose();
  Hide();
  if (AfterClose) AfterClose();
}

void TrayIcon::HideApplication() {
  if (hostAvailable_) window_.Hide();
}

void TrayIcon::ShowApplication() { window_.Show(); }

void TrayIcon::ReportHost(bool available) {
  // Repeated reports of the same state stop here, so OnHostChange runs only on a real change, with
  // the new state already stored.
  if (available == hostAvailable_) return;
  hostAvailable_ = available;
  Changed();
  base::Dispatch(OnHostChange);
}

}  // namespace controls
