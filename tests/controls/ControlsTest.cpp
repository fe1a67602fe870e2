#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "controls/Controls.h"

namespace {

using namespace controls;

// Changing any control from code must never run its handler: otherwise a device
// report or the start-up read would echo back to the device or the settings file.
TEST(ControlRule, ChangesFromCodeRunNoHandler) {
  Form form;
  int runs = 0;
  CheckBox box{&form, "box"};
  box.OnClick = [&] { ++runs; };
  ComboBox combo{&form, "combo", {"a", "b"}};
  combo.OnChange = [&] { ++runs; };
  ListBox list{&form, "list", {"x"}};
  list.OnClick = [&] { ++runs; };
  Button button{&form, "button"};
  button.OnClick = [&] { ++runs; };

  box.SetChecked(true);
  combo.SetItemIndex(1);
  list.SetItemIndex(0);
  button.SetCaption("changed");
  button.SetEnabled(false);

  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(box.Checked());
  EXPECT_EQ(combo.ItemIndex(), 1);
}

TEST(ControlRule, UserClickTogglesFirstThenRunsHandler) {
  Form form;
  CheckBox box{&form, "box"};
  std::vector<bool> seen;
  box.OnClick = [&] { seen.push_back(box.Checked()); };
  box.UserClick();
  box.UserClick();
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(ControlRule, UserCannotActOnHiddenOrDisabledControls) {
  Form form;
  CheckBox box{&form, "box"};
  int runs = 0;
  box.OnClick = [&] { ++runs; };
  box.SetEnabled(false);
  box.UserClick();
  box.SetEnabled(true);
  box.SetVisible(false);
  box.UserClick();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(box.Checked());
}

TEST(ItemListTest, SelectionOutsideItemsMeansNone) {
  Form form;
  ComboBox combo{&form, "combo", {"a", "b", "c"}};
  for (int index : {-5, 3, 254}) {
    combo.SetItemIndex(1);
    combo.SetItemIndex(index);
    EXPECT_EQ(combo.ItemIndex(), ItemList::kNoSelection) << index;
  }
  combo.SetItemIndex(2);
  combo.Clear();
  EXPECT_EQ(combo.Count(), 0);
  EXPECT_EQ(combo.ItemIndex(), ItemList::kNoSelection);
}

TEST(ItemListTest, UserSelectionRunsChangeHandlerWithNewIndex) {
  Form form;
  ComboBox combo{&form, "combo", {"a", "b"}};
  int seen = -2;
  combo.OnChange = [&] { seen = combo.ItemIndex(); };
  combo.UserSelect(1);
  EXPECT_EQ(seen, 1);
  seen = -2;
  combo.UserSelect(7);  // no such item: nothing happens
  EXPECT_EQ(seen, -2);
}

// Inserting and deleting keep the selection on the item it was on; deleting that item
// leaves nothing selected. The same for the drop-down list and the list box.
template <typename List>
void ExpectInsertAndDeleteKeepTheSelection() {
  struct Case {
    const char* what;
    int selectedBefore;
    std::function<void(List&)> change;
    std::vector<std::string> items;
    int selectedAfter;
  };
  const std::vector<Case> cases = {
      {"insert at the front", 1, [](List& l) { l.Insert(0, "x"); }, {"x", "a", "b", "c"}, 2},
      {"insert at the front, nothing selected", -1, [](List& l) { l.Insert(0, "x"); }, {"x", "a", "b", "c"}, -1},
      {"insert at the selected place", 2, [](List& l) { l.Insert(2, "x"); }, {"a", "b", "x", "c"}, 3},
      {"insert after the selection", 1, [](List& l) { l.Insert(2, "x"); }, {"a", "b", "x", "c"}, 1},
      {"insert at the end", 2, [](List& l) { l.Insert(3, "x"); }, {"a", "b", "c", "x"}, 2},
      {"add", 0, [](List& l) { l.Add("x"); }, {"a", "b", "c", "x"}, 0},
      {"delete the selected item", 1, [](List& l) { l.Delete(1); }, {"a", "c"}, -1},
      {"delete before the selection", 2, [](List& l) { l.Delete(0); }, {"b", "c"}, 1},
      {"delete after the selection", 0, [](List& l) { l.Delete(2); }, {"a", "b"}, 0},
      {"delete the only item", 0, [](List& l) { l.Delete(0); l.Delete(0); l.Delete(0); }, {}, -1},
  };
  for (const auto& c : cases) {
    Form form;
    List list{&form, "list", {"a", "b", "c"}};
    list.SetItemIndex(c.selectedBefore);
    int changes = 0;
    auto subscription = list.Observe([&] { ++changes; });
    c.change(list);
    EXPECT_EQ(list.Items(), c.items) << c.what;
    EXPECT_EQ(list.ItemIndex(), c.selectedAfter) << c.what;
    EXPECT_GE(changes, 1) << c.what;
  }
}

TEST(ItemListTest, InsertAndDeleteKeepTheSelectionOnItsItem) {
  ExpectInsertAndDeleteKeepTheSelection<ComboBox>();
  ExpectInsertAndDeleteKeepTheSelection<ListBox>();
}

TEST(ItemListTest, InsertingOrDeletingOutsideTheItemsThrowsAndChangesNothing) {
  Form form;
  ListBoxOf<int> list{&form, "list"};
  list.AddWithData("a", 1);
  list.SetItemIndex(0);
  int changes = 0;
  auto subscription = list.Observe([&] { ++changes; });
  EXPECT_THROW(list.Insert(-1, "x"), std::out_of_range);
  EXPECT_THROW(list.InsertWithData(2, "x", 2), std::out_of_range);
  EXPECT_THROW(list.Delete(1), std::out_of_range);
  EXPECT_THROW(list.Delete(-1), std::out_of_range);
  EXPECT_EQ(list.Items(), std::vector<std::string>{"a"});
  EXPECT_EQ(list.ItemData(), std::vector<int>{1});
  EXPECT_EQ(list.ItemIndex(), 0);
  EXPECT_EQ(changes, 0);
}

// What a view needs to follow the items one change at a time: each change of the
// items counts once and says what it was; a change of the selection is none.
TEST(ItemListTest, EachChangeOfTheItemsIsCountedAndDescribed) {
  using Kind = ItemList::ItemsChange::Kind;
  Form form;
  ComboBox combo{&form, "combo", {"a"}};
  const auto revision = combo.Revision();
  struct Step {
    std::function<void()> change;
    Kind kind;
    int index;
  };
  const std::vector<Step> steps = {
      {[&] { combo.Insert(0, "x"); }, Kind::Inserted, 0},
      {[&] { combo.Add("y"); }, Kind::Inserted, 2},
      {[&] { combo.Delete(1); }, Kind::Deleted, 1},
      {[&] { combo.Clear(); }, Kind::Reset, 0},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].change();
    EXPECT_EQ(combo.Revision(), revision + i + 1) << i;
    EXPECT_EQ(combo.LastItemsChange().kind, steps[i].kind) << i;
    EXPECT_EQ(combo.LastItemsChange().index, steps[i].index) << i;
  }
  combo.Add("z");
  const auto afterAdd = combo.Revision();
  combo.SetItemIndex(0);
  combo.Clear();
  combo.Clear();  // nothing left to clear: no change
  EXPECT_EQ(combo.Revision(), afterAdd + 1);
}

TEST(ListBoxTest, ItemsCarryTheirData) {
  Form form;
  ListBoxOf<int> list{&form, "list"};
  list.AddWithData("one", 1);
  list.AddWithData("two", 2);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(list.ItemData(), (std::vector<int>{1, 2}));
  list.ClearAll();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list.ItemData().empty());
}

// Wherever items go, their data goes with them, and observers never see the two
// apart; an item added without data carries a default one.
TEST(ListBoxTest, InsertingAndDeletingMoveTheDataWithTheItems) {
  Form form;
  ListBoxOf<std::string> list{&form, "list", {"preset"}};
  EXPECT_EQ(list.ItemData(), std::vector<std::string>{""});
  int notices = 0;
  auto subscription = list.Observe([&] {
    ++notices;
    ASSERT_EQ(list.ItemData().size(), list.Items().size());
    for (std::size_t i = 0; i < list.Items().size(); ++i) {
      if (!list.ItemData()[i].empty()) {
        EXPECT_EQ(list.ItemData()[i], "data of " + list.Items()[i]);
      }
    }
  });

  list.AddWithData("b", "data of b");
  list.InsertWithData(0, "a", "data of a");
  list.Insert(1, "plain");
  list.SetItemIndex(3);  // "b"
  list.Delete(1);
  list.Delete(1);  // "preset"
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(list.ItemData(), (std::vector<std::string>{"data of a", "data of b"}));
  EXPECT_EQ(list.ItemIndex(), 1);
  EXPECT_EQ(list.ItemData()[static_cast<std::size_t>(list.ItemIndex())], "data of b");

  list.Clear();
  EXPECT_TRUE(list.ItemData().empty());
  EXPECT_EQ(notices, 7);
}

// The oldest items go, with their data; the selection stays on its item while it is
// kept and is none once it has gone.
TEST(ListBoxTest, AddingKeepingTheNewestDeletesTheOldestBeyondTheBound) {
  Form form;
  ListBoxOf<int> list{&form, "list"};
  list.AddWithData("one", 1);
  list.AddWithData("two", 2);
  list.SetItemIndex(1);
  list.AddKeepingNewest("three", 3);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"one", "two", "three"})) << "within the bound";

  list.AddKeepingNewest("four", 3);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"two", "three", "four"}));
  EXPECT_EQ(list.ItemData(), (std::vector<int>{2, 0, 0}));
  EXPECT_EQ(list.ItemIndex(), 0) << "the selected item is kept";

  list.AddKeepingNewest("five", 2);  // a bound lowered below the count
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"four", "five"}));
  EXPECT_EQ(list.ItemIndex(), ItemList::kNoSelection) << "the selected item has gone";
}

// A bar runs its collapse handler with the new state, before it takes that state,
// and only when the state really changes.
TEST(TaskPaneBarTest, CollapseHandlerRunsOnRealChangesFromCodeAndClicks) {
  Form form;
  TaskPaneBar bar{&form, "bar", "Bar", {"a", "b"}};
  std::vector<std::pair<bool, bool>> calls;  // (collapsing, state seen during the call)
  bar.OnCollapsedChange = [&](bool collapsing) { calls.emplace_back(collapsing, bar.Collapsed()); };

  bar.SetCollapsed(true);  // starts collapsed: no change
  EXPECT_TRUE(calls.empty());
  bar.UserToggle();
  bar.SetCollapsed(false);
  bar.SetCollapsed(true);
  EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}}));
  EXPECT_TRUE(bar.Collapsed());
}

TEST(TaskPaneBarTest, ItemClicksReachOnlyVisibleItemsOfAnExpandedBar) {
  Form form;
  TaskPaneBar bar{&form, "bar", "Bar", {"a", "b"}};
  std::vector<int> clicked;
  bar.SetItemHandler(0, [&] { clicked.push_back(0); });
  bar.SetItemHandler(1, [&] { clicked.push_back(1); });

  bar.UserClickItem(0);  // collapsed: items cannot be clicked
  bar.SetCollapsed(false);
  bar.SetItemVisible(1, false);
  bar.UserClickItem(1);
  bar.UserClickItem(0);
  bar.UserClickItem(9);
  EXPECT_EQ(clicked, (std::vector<int>{0}));

  int changes = 0;
  auto subscription = bar.Observe([&] { ++changes; });
  bar.SetItemChecked(0, true);
  EXPECT_TRUE(bar.Items()[0].checked);
  EXPECT_EQ(changes, 1);
}

TEST(WindowTest, ShowRunsShowHandlerOnlyWhenItAppears) {
  Form form;
  Window window{&form, "w", "W"};
  int shows = 0;
  window.OnShow = [&] { ++shows; };
  EXPECT_FALSE(window.Visible());
  window.Show();
  window.Show();
  EXPECT_EQ(shows, 1);
  window.SetVisible(false);  // hiding from code runs nothing
  window.Show();
  EXPECT_EQ(shows, 2);
}

// Showing a shown window asks for it to come to the front, once per showing, and
// runs no show handler; a hidden window is shown rather than raised.
TEST(WindowTest, ShowingAShownWindowAsksForItToComeToTheFront) {
  Form form;
  Window window{&form, "w", "W"};
  int shows = 0;
  window.OnShow = [&] { ++shows; };
  int notices = 0;
  auto subscription = window.Observe([&] { ++notices; });

  window.BringToFront();  // hidden: nothing to raise
  EXPECT_EQ(window.FrontRequests(), 0);
  EXPECT_FALSE(window.Visible());
  window.Show();
  EXPECT_EQ(window.FrontRequests(), 0);
  EXPECT_EQ(notices, 1);

  window.Show();
  window.Show();
  EXPECT_EQ(window.FrontRequests(), 2);
  EXPECT_EQ(notices, 3);
  EXPECT_EQ(shows, 1);
}

TEST(WindowTest, CloseRunsCloseHandlerHidesAndTellsTheOwner) {
  Form form;
  Window window{&form, "w", "W"};
  std::vector<std::string> order;
  window.OnClose = [&] { order.push_back(window.Visible() ? "close while shown" : "close while hidden"); };
  window.AfterClose = [&] { order.push_back(window.Visible() ? "after, shown" : "after, hidden"); };
  window.Show();
  window.UserClose();
  EXPECT_EQ(order, (std::vector<std::string>{"close while shown", "after, hidden"}));
}

TEST(TimerTest, FiresOnlyWhileEnabled) {
  Form form;
  Timer timer{&form, "t", 500};
  int ticks = 0;
  timer.OnTimer = [&] { ++ticks; };
  timer.Fire();
  timer.SetEnabled(false);
  timer.Fire();
  EXPECT_EQ(ticks, 1);
}

TEST(ObserveTest, ObserversSeeChangesUntilTheirSubscriptionEnds) {
  Form form;
  CheckBox box{&form, "box"};
  int changes = 0;
  {
    auto subscription = box.Observe([&] { ++changes; });
    box.SetChecked(true);
    box.SetChecked(true);  // no change, no notice
    box.SetCaption("new");
  }
  box.SetChecked(false);
  EXPECT_EQ(changes, 2);
}

TEST(FormTest, ControlsAreFoundByName) {
  Form form;
  CheckBox a{&form, "A"};
  Button b{&form, "B"};
  EXPECT_EQ(form.Find("B"), &b);
  EXPECT_EQ(form.Find("missing"), nullptr);
  ASSERT_EQ(form.Controls().size(), 2u);
  EXPECT_EQ(form.Controls()[0], &a);
}

// An error that escapes a user's action reaches the top-level display, and the
// action's effect on the model stays.
TEST(DispatchTest, EscapingErrorsGoToTheTopLevelDisplay) {
  std::vector<std::string> shown;
  base::SetUncaughtErrorDisplay([&](const std::string& message) { shown.push_back(message); });
  Form form;
  CheckBox box{&form, "box"};
  box.OnClick = [] { throw std::runtime_error("Unable to write to /x/KS.ini"); };
  box.UserClick();
  Timer timer{&form, "t", 10};
  timer.OnTimer = [] { throw std::runtime_error("tick failed"); };
  timer.Fire();
  base::SetUncaughtErrorDisplay(nullptr);

  EXPECT_TRUE(box.Checked());
  EXPECT_EQ(shown, (std::vector<std::string>{"Unable to write to /x/KS.ini", "tick failed"}));
}

}  // namespace
