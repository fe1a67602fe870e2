#pragma once

// The kinds of control the program's windows are made of. Each keeps its state and
// its handler bindings; a Set* call from code changes state only, a User* call stands
// for the user's action and runs the bound handler after applying the action.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controls/Control.h"

namespace controls {

// Static texts and labels: a caption, no events.
class StaticText : public Control {
 public:
  using Control::Control;
};

// Containers, scroll boxes, group boxes and separator lines: they hold or divide
// other controls and carry no logic.
class Container : public Control {
 public:
  using Control::Control;
};

class CheckBox : public Control {
 public:
  using Control::Control;
  bool Checked() const { return checked_; }
  void SetChecked(bool checked) { Assign(checked_, checked); }
  // A click toggles the box first; the handler reads the new state.
  void UserClick();
  Handler OnClick;

 private:
  bool checked_ = false;
};

class Button : public Control {
 public:
  using Control::Control;
  void UserClick();
  Handler OnClick;
};

// Shared by the drop-down list and the list box: items and one selected index. The
// kinds below say how items are added and deleted; a list with data per item keeps
// each item's data beside it.
class ItemList : public Control {
 public:
  static constexpr int kNoSelection = -1;

  // The last change of the items, for a view to follow without copying every item
  // (the report log grows for the whole run).
  struct ItemsChange {
    enum class Kind { Reset, Inserted, Deleted };
    Kind kind = Kind::Reset;
    int index = 0;
  };

  const std::vector<std::string>& Items() const { return items_; }
  int Count() const { return static_cast<int>(items_.size()); }
  int ItemIndex() const { return itemIndex_; }
  // An index outside the items leaves nothing selected.
  void SetItemIndex(int index);
  // Every item replaced, as a copy of the list elsewhere shows them; an item's data is
  // a default-made one.
  virtual void ReplaceItems(const std::vector<std::string>& items) = 0;
  // One item in or out, as a copy of the list elsewhere follows a change made there;
  // an inserted item's data is a default-made one. An index outside the list (0 to
  // Count() for an insertion) throws std::out_of_range and changes nothing.
  virtual void Insert(int index, const std::string& item) = 0;
  virtual void Delete(int index) = 0;
  // The user's choice of the item at index: a selection in a drop-down list, a click in
  // a list box.
  virtual void UserChoose(int index) = 0;

  // Counts the changes of the items (not of the selection). A view that has followed
  // the items up to Revision() - 1 catches up by LastItemsChange() alone.
  std::uint64_t Revision() const { return revision_; }
  const ItemsChange& LastItemsChange() const { return lastChange_; }

 protected:
  ItemList(Form* owner, std::string name, std::vector<std::string> items);

  // These change the items without telling the observers, so that a list with data
  // can change its data too before they hear of it. The selection stays on the item
  // it was on, and none is left when that item goes. An index outside the list
  // (0 to Count() for an insertion) throws std::out_of_range and changes nothing.
  void InsertItem(int index, const std::string& item);
  void DeleteItem(int index);
  // False when there was nothing to clear.
  bool ClearItems();
  // Every item replaced, nothing selected.
  void ResetItems(const std::vector<std::string>& items);

 private:
  void ItemsChanged(ItemsChange::Kind kind, int index);

  std::vector<std::string> items_;
  int itemIndex_ = kNoSelection;
  std::uint64_t revision_ = 0;
  ItemsChange lastChange_;
};

class ComboBox : public ItemList {
 public:
  ComboBox(Form* owner, std::string name, std::vector<std::string> items = {})
      : ItemList(owner, std::move(name), std::move(items)) {}

  void Add(const std::string& item) { Insert(Count(), item); }
  void Insert(int index, const std::string& item) override {
    InsertItem(index, item);
    Changed();
  }
  void Delete(int index) override {
    DeleteItem(index);
    Changed();
  }
  void Clear() {
    if (ClearItems()) Changed();
  }

  void UserSelect(int index);
  Handler OnChange;

  void ReplaceItems(const std::vector<std::string>& items) override {
    ResetItems(items);
    Changed();
  }
  void UserChoose(int index) override { UserSelect(index); }
};

// A list box; each item may carry an object of the owner's choosing, which stays
// with its item wherever items are inserted or deleted. An item added without data
// carries a default-made one.
template <typename Data = std::nullptr_t>
class ListBoxOf : public ItemList {
 public:
  ListBoxOf(Form* owner, std::string name, std::vector<std::string> items = {})
      : ItemList(owner, std::move(name), std::move(items)), data_(static_cast<std::size_t>(Count())) {}

  void Add(const std::string& item) { InsertWithData(Count(), item, Data{}); }
  // Adds the item at the end and deletes the oldest beyond maxCount, so that a list
  // that grows for as long as the program runs keeps only its newest items.
  void AddKeepingNewest(const std::string& item, int maxCount) {
    Add(item);
    while (Count() > maxCount) Delete(0);
  }
  void AddWithData(const std::string& item, Data data) { InsertWithData(Count(), item, std::move(data)); }
  void Insert(int index, const std::string& item) override { InsertWithData(index, item, Data{}); }
  void InsertWithData(int index, const std::string& item, Data data) {
    // Room first: once the item is in, its data must go in too.
    data_.reserve(data_.size() + 1);
    InsertItem(index, item);
    data_.insert(data_.begin() + index, std::move(data));
    Changed();
  }
  void Delete(int index) override {
    DeleteItem(index);
    data_.erase(data_.begin() + index);
    Changed();
  }
  void Clear() {
    data_.clear();
    if (ClearItems()) Changed();
  }
  // Items and data go together: the same as Clear().
  void ClearAll() { Clear(); }

  const std::vector<Data>& ItemData() const { return data_; }
  void UserClick(int index) {
    if (!Actionable() || index < 0 || index >= Count()) return;
    SetItemIndex(index);
    base::Dispatch(OnClick);
  }
  Handler OnClick;

  void ReplaceItems(const std::vector<std::string>& items) override {
    data_.assign(items.size(), Data{});
    ResetItems(items);
    Changed();
  }
  void UserChoose(int index) override { UserClick(index); }

 private:
  std::vector<Data> data_;
};
using ListBox = ListBoxOf<>;

class Edit : public Control {
 public:
  using Control::Control;
  const std::string& Text() const { return text_; }
  void SetText(const std::string& text) { Assign(text_, text); }
  void UserEdit(const std::string& text) {
    if (Actionable()) SetText(text);
  }

 private:
  std::string text_;
};

class Memo : public Edit {
 public:
  using Edit::Edit;
};

class PopupMenu;

// A picture; a right click on it opens its pop-up menu, when it has one.
class Image : public Control {
 public:
  Image(Form* owner, std::string name, std::string resource, PopupMenu* menu = nullptr)
      : Control(owner, std::move(name)), resource_(std::move(resource)), menu_(menu) {}
  const std::string& Resource() const { return resource_; }
  PopupMenu* Menu() const { return menu_; }
  void UserDoubleClick() {
    if (Actionable()) base::Dispatch(OnDblClick);
  }
  Handler OnDblClick;

 private:
  std::string resource_;
  PopupMenu* menu_;
};

class TreeView : public Control {
 public:
  struct Node {
    std::string text;
    std::vector<Node> children;
    bool operator==(const Node&) const = default;
  };
  using Control::Control;
  const std::vector<Node>& Roots() const { return roots_; }
  void SetRoots(std::vector<Node> roots);
  void Clear() { SetRoots({}); }
  // A root after the existing ones; gives its index.
  std::size_t AddRoot(const std::string& text);
  // A child after the existing children of that root.
  void AddChild(std::size_t rootIndex, const std::string& text);
  void DeleteRoot(std::size_t rootIndex);
  // Every node of the tree, roots and children.
  std::size_t NodeCount() const;
  bool Expanded() const { return expanded_; }
  void ExpandAll() { Assign(expanded_, true); }

 private:
  std::vector<Node> roots_;
  bool expanded_ = false;
};

class ProgressBar : public Control {
 public:
  using Control::Control;
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  void SetRange(int min, int max);
  void SetPosition(int position) { Assign(position_, position); }

 private:
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
};

// A task-pane bar: a header that collapses or expands it, and clickable items.
class TaskPaneBar : public Control {
 public:
  struct Item {
    std::string caption;
    bool visible = true;
    bool checked = false;
    Handler onClick;
  };
  TaskPaneBar(Form* owner, std::string name, std::string caption, const std::vector<std::string>& itemCaptions);

  const std::vector<Item>& Items() const { return items_; }
  void SetItemVisible(std::size_t index, bool visible);
  void SetItemChecked(std::size_t index, bool checked);
  void SetItemHandler(std::size_t index, Handler handler) { items_.at(index).onClick = std::move(handler); }
  // Item index becomes the only checked item of the bar.
  void CheckOnlyItem(std::size_t index);
  // Every item unchecked, then the first one checked.
  void ResetItemMarks();

  bool Collapsed() const { return collapsed_; }
  // From code or by a click: when the state really changes, the collapse handler runs
  // with the new state first, and the bar takes that state afterwards.
  void SetCollapsed(bool collapsed);
  void UserToggle();
  void UserClickItem(std::size_t index);
  std::function<void(bool collapsing)> OnCollapsedChange;

 private:
  std::vector<Item> items_;
  bool collapsed_ = true;
};

class Page : public Control {
 public:
  using Control::Control;
};

class PageList : public Control {
 public:
  PageList(Form* owner, std::string name, std::vector<Page*> pages, Page* active);
  const std::vector<Page*>& Pages() const { return pages_; }
  Page* ActivePage() const { return active_; }
  void SetActivePage(Page& page) { Assign(active_, &page); }

 private:
  std::vector<Page*> pages_;
  Page* active_;
};

class MenuItem : public Control {
 public:
  using Control::Control;
  void UserClick() {
    if (Actionable()) base::Dispatch(OnClick);
  }
  Handler OnClick;
};

class PopupMenu : public Control {
 public:
  PopupMenu(Form* owner, std::string name, std::vector<MenuItem*> items)
      : Control(owner, std::move(name)), items_(std::move(items)) {}
  const std::vector<MenuItem*>& Items() const { return items_; }

 private:
  std::vector<MenuItem*> items_;
};

class Window;

// The notification-area icon. It hides the program's window into the tray and shows it
// again; while the desktop has no tray to bring it back from, hiding leaves the window
// where it is, so that it stays in reach.
class TrayIcon : public Control {
 public:
  static constexpr int kProgramIcon = 2;  // outside the two-icon list: the program's own icon
  TrayIcon(Form* owner, std::string name, std::string hint, PopupMenu* menu, Window& window)
      : Control(owner, std::move(name)), hint_(std::move(hint)), menu_(menu), window_(window) {}
  const std::string& Hint() const { return hint_; }
  PopupMenu* Menu() const { return menu_; }
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int index) { Assign(imageIndex_, index); }
  void UserDoubleClick() { base::Dispatch(OnDblClick); }
  Handler OnDblClick;

  // The window out of sight and off the taskbar, only the icon left; with no tray,
  // nothing changes.
  void HideApplication();
  // The window back on the taskbar, restored and shown.
  void ShowApplication();
  // Whether the desktop has a tray to show the icon in; until a view says otherwise it
  // has. A change runs OnHostChange.
  bool HostAvailable() const { return hostAvailable_; }
  void ReportHost(bool available);
  Handler OnHostChange;

 private:
  std::string hint_;
  PopupMenu* menu_;
  Window& window_;
  int imageIndex_ = kProgramIcon;
  bool hostAvailable_ = true;
};

// A periodic timer. The event loop drives it by calling Fire(); tests call it by hand.
class Timer : public Control {
 public:
  Timer(Form* owner, std::string name, int intervalMs, bool enabled = true);
  int Interval() const { return interval_; }
  void SetInterval(int intervalMs) { Assign(interval_, intervalMs); }
  // A coarse timer's moment does not matter: it may wait for the loop's next wake-up
  // (the heartbeat's) rather than wake the machine itself. Switching keeps the count.
  bool Coarse() const { return coarse_; }
  void SetCoarse(bool coarse) { Assign(coarse_, coarse); }
  void Fire() {
    if (Enabled()) base::Dispatch(OnTimer);
  }
  Handler OnTimer;

 private:
  int interval_;
  bool coarse_ = false;
};

// The window itself. Showing it runs its show handler; showing it while it is shown
// brings it to the front instead. Closing runs the close handler, hides it, and then
// tells whoever owns the window (the program entry).
class Window : public Control {
 public:
  Window(Form* owner, std::string name, std::string caption);
  void Show();
  void Hide() { SetVisible(false); }
  // Asks for the shown window to come in front of the others and take the keyboard;
  // a view honours each request once. A hidden window ignores it.
  void BringToFront();
  // How many requests there have been: a view raises the window when it grows.
  int FrontRequests() const { return frontRequests_; }
  void Close();
  // The user (or the desktop) closing the window.
  void UserClose();
  // Whether the title bar offers the user a close button; once removed, it stays
  // removed. A close that still comes from outside is a close all the same.
  bool HasCloseCommand() const { return hasCloseCommand_; }
  void RemoveCloseCommand() { Assign(hasCloseCommand_, false); }
  Handler OnShow;
  Handler OnClose;
  Handler AfterClose;

 private:
  int frontRequests_ = 0;
  bool hasCloseCommand_ = true;
};

}  // namespace controls
