#pragma once

// A control's state as plain values, and the user's actions on it by name, so that a
// view in another process can show the control and act on it: the process that owns
// the control runs its handlers, the other shows a copy. Timers carry no state here:
// they run where the handlers run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controls/Controls.h"

namespace controls {

struct ControlState {
  std::string caption;
  bool visible = true;
  bool enabled = true;
  bool checked = false;                 // check box
  std::vector<std::string> items;       // drop-down list, list box
  int itemIndex = ItemList::kNoSelection;
  std::string text;                     // edit, memo
  std::vector<TreeView::Node> roots;    // tree
  bool expanded = false;
  int min = 0;                          // progress bar
  int max = 0;
  int position = 0;
  struct BarItem {
    std::string caption;
    bool visible = true;
    bool checked = false;
    bool operator==(const BarItem&) const = default;
  };
  std::vector<BarItem> barItems;        // task-pane bar
  bool collapsed = true;
  std::string activePage;               // page list: the page's name
  int imageIndex = 0;                   // tray icon
  bool hasCloseCommand = true;          // window
  int frontRequests = 0;
  bool operator==(const ControlState&) const = default;
};

// Nothing for a timer: it has no state to show.
std::optional<ControlState> StateOf(const Control& control);

// Makes the control show the state, from code, so that no handler runs but the one a
// task-pane bar's collapse always runs (the caller decides what that does here). A page
// the form does not know leaves the page list as it is.
void ApplyState(Control& control, const Form& form, const ControlState& state);

enum class UserActionKind : std::uint8_t {
  Click,        // check box, button, menu item
  Choose,       // an item of a drop-down list or list box: index
  Edit,         // an edit's new text: text
  Toggle,       // a task-pane bar's header
  ClickItem,    // a task-pane bar's item: index
  DoubleClick,  // a picture, the tray icon
  Close,        // a window's close
};
inline constexpr std::uint8_t kLastUserActionKind = static_cast<std::uint8_t>(UserActionKind::Close);

struct UserAction {
  UserActionKind kind = UserActionKind::Click;
  int index = 0;
  std::string text;
  bool operator==(const UserAction&) const = default;
};

// Runs the user's action on the control, as a view does; false when the control has no
// such action. What the control's own rules refuse (a hidden or disabled control) does
// nothing.
bool ApplyUserAction(Control& control, const UserAction& action);

}  // namespace controls
