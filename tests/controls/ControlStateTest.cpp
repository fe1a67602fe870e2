/*
 * Checks that a form's controls can be mirrored on a second form and driven from there. One test
 * changes an owner form from code, takes each control's state with StateOf, applies it to the
 * control of the same name in a copy, and expects both states to be equal. The other sends user
 * actions to an owner through ApplyUserAction and compares the return value and the handler that
 * ran with a table. Both rely on the two forms having identical control names, because controls
 * are matched by name alone.
 */
#include "controls/ControlState.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace controls;

// A window with a control of every kind, twice: the owner's, and a copy elsewhere.
struct EveryKind : Form {
  Window window{this, "window", "Окно"};
  StaticText text{this, "text", "Текст"};
  CheckBox box{this, "box", "Флажок"};
  Button button{this, "button", "Кнопка"};
  ComboBox combo{this, "combo", {"a", "b"}};
  ListBox list{this, "list"};
  ListBoxOf<std::shared_ptr<int>> dataList{this, "dataList"};
  Edit edit{this, "edit"};
  Memo memo{this, "memo"};
  TreeView tree{this, "tree"};
  ProgressBar progress{this, "progress"};
  TaskPaneBar bar{this, "bar", "Полоса", {"one", "two"}};
  Page first{this, "first"};
  Page second{this, "second"};
  PageList pages{this, "pages", {&first, &second}, &first};
  MenuItem item{this, "item", "Пункт"};
  PopupMenu menu{this, "menu", {&item}};
  Image image{this, "image", "picture", &menu};
  TrayIcon tray{this, "tray", "hint", &menu, window};
  Timer timer{this, "timer", 500};
};

// Changes made from code on the owner's side reach the copy, control by control.
TEST(ControlStateTest, EveryKindsStateReachesACopy) {
  EveryKind owner;
  EveryKind copy;
  int collapses = 0;
  copy.bar.OnCollapsedChange = [&collapses](bool) { ++collapses; };
  owner.text.SetCaption("другой");
  owner.text.SetVisible(false);
  owner.button.SetEnabled(false);
  owner.box.SetChecked(true);
  owner.combo.Add("c");
  // Index 2 exists only because "c" was added just before; an index outside the items would leave
  // nothing selected.
  owner.combo.SetItemIndex(2);
  owner.list.Add("line 1");
  owner.list.Add("line 2");
  owner.list.SetItemIndex(1);
  owner.dataList.AddWithData("watchdog", std::make_shared<int>(1));
  owner.edit.SetText("host");
  owner.memo.SetText("много\nстрок");
  owner.tree.AddChild(owner.tree.AddRoot("Видеоадаптеры"), "GPU 1");
  owner.tree.ExpandAll();
  owner.progress.SetRange(0, 60);
  owner.progress.SetPosition(7);
  owner.bar.SetItemVisible(1, false);
  owner.bar.CheckOnlyItem(1);
  // The bar starts collapsed, so opening it is a real change, and applying that state to the copy
  // should run the copy's collapse handler once.
  owner.bar.SetCollapsed(false);
  owner.pages.SetActivePage(owner.second);
  owner.tray.SetImageIndex(1);
  owner.window.RemoveCloseCommand();
  // Show has to come before BringToFront, since a hidden window ignores a request to be raised.
  owner.window.Show();
  owner.window.BringToFront();

  for (Control* control : owner.Controls()) {
    const auto state = StateOf(*control);
    if (dynamic_cast<Timer*>(control) != nullptr) {
      EXPECT_FALSE(state) << "a timer runs where its handler runs";
      continue;
    }
    // ASSERT rather than EXPECT, because the next line dereferences the state.
    ASSERT_TRUE(state) << control->Name();
    ApplyState(*copy.Find(control->Name()), copy, *state);
    EXPECT_EQ(StateOf(*copy.Find(control->Name())), state) << control->Name();
  }
  EXPECT_EQ(copy.dataList.ItemData().size(), 1u) << "items and data stay together";
  // The active page must be the copy's own page object, not a pointer into the owner's form.
  EXPECT_EQ(copy.pages.ActivePage(), &copy.second);
  EXPECT_EQ(collapses, 1) << "the bar's collapse handler runs as it always does; the caller decides what it does";
}

struct ActionCase {
  std::string control;
  UserAction action;
  // The value ApplyUserAction should return. It is separate from whether anything happened:
  // choosing index 5 in a one-line list returns true and runs no handler, while clicking item 9 of
  // the bar returns false.
  bool known;
  std::string fired;  // what the owner's handler saw
};

// The user's actions come back as the view would make them: the action applied to the
// model, then its handler, and nothing for a control that has no such action.
TEST(ControlStateTest, UserActionsRunTheOwnersHandlers) {
  const std::vector<ActionCase> cases = {
      {"box", {UserActionKind::Click, 0, ""}, true, "box checked"},
      {"button", {UserActionKind::Click, 0, ""}, true, "button"},
      {"item", {UserActionKind::Click, 0, ""}, true, "item"},
      {"combo", {UserActionKind::Choose, 1, ""}, true, "combo 1"},
      {"list", {UserActionKind::Choose, 0, ""}, true, "list 0"},
      {"list", {UserActionKind::Choose, 5, ""}, true, ""},
      {"edit", {UserActionKind::Edit, 0, "ya.ru"}, true, ""},
      {"bar", {UserActionKind::Toggle, 0, ""}, true, "bar collapsing 0"},
      {"bar", {UserActionKind::ClickItem, 9, ""}, false, ""},
      {"image", {UserActionKind::DoubleClick, 0, ""}, true, "image"},
      {"tray", {UserActionKind::DoubleClick, 0, ""}, true, "tray"},
      {"window", {UserActionKind::Close, 0, ""}, true, "window closed"},
      {"text", {UserActionKind::Click, 0, ""}, false, ""},
      {"box", {UserActionKind::Edit, 0, "x"}, false, ""},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.control);
    // A fresh form for each case, so the box starts unchecked and the bar collapsed whatever ran
    // before.
    EveryKind owner;
    owner.list.Add("line");
    std::string fired;
    // Reading Checked() inside the handler shows that the toggle happens before the handler runs.
    owner.box.OnClick = [&] { fired = owner.box.Checked() ? "box checked" : "box unchecked"; };
    owner.button.OnClick = [&] { fired = "button"; };
    owner.item.OnClick = [&] { fired = "item"; };
    owner.combo.OnChange = [&] { fired = "combo " + std::to_string(owner.combo.ItemIndex()); };
    owner.list.OnClick = [&] { fired = "list " + std::to_string(owner.list.ItemIndex()); };
    // to_string turns the bool into 0 or 1; toggling the collapsed bar opens it, so collapsing is
    // false and the text ends in 0.
    owner.bar.OnCollapsedChange = [&](bool collapsing) { fired = "bar collapsing " + std::to_string(collapsing); };
    owner.image.OnDblClick = [&] { fired = "image"; };
    owner.tray.OnDblClick = [&] { fired = "tray"; };
    owner.window.OnClose = [&] { fired = "window closed"; };
    EXPECT_EQ(ApplyUserAction(*owner.Find(c.control), c.action), c.known);
    EXPECT_EQ(fired, c.fired);
  }
  // The edit has no handler in the table's loop, so its effect on the model is checked here
  // through the text itself.
  EveryKind owner;
  ApplyUserAction(owner.edit, {UserActionKind::Edit, 0, "ya.ru"});
  EXPECT_EQ(owner.edit.Text(), "ya.ru");
}

}  // namespace
