// The views against the models they show: every named control of the three windows
// has its widget, with the model's caption and state; changes from code reach the
// widgets without running handlers; a user's action reaches the model once.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTest>
#include <QScrollBar>
#include <QTreeWidget>
#include <functional>
#include <string>
#include <vector>

#include "FakeProgram.h"
#include "gui/Binder.h"
#include "gui/ChooserView.h"
#include "gui/CountdownView.h"
#include "gui/MainWindowView.h"
#include "gui/PictureView.h"
#include "gui/Pictures.h"
#include "gui/TaskPaneBarWidget.h"
#include "gui/TrayView.h"
#include "gui/Views.h"

namespace {

// The models hold UTF-8 strings and the widgets UTF-16. fromStdString decodes UTF-8, so the
// Cyrillic captions compare equal without any further conversion.
QString Text(const std::string& text) { return QString::fromStdString(text); }

// Keeps order and duplicates, so comparing two such lists checks the number of lines and their
// places as well as their words.
QStringList Texts(const std::vector<std::string>& texts) {
  QStringList list;
  for (const auto& text : texts) list.append(Text(text));
  return list;
}

// The state a control's own setters give it, apart from what its parents do.
void ExpectOwnState(const controls::Control& model, const QWidget& widget) {
  // isHidden tells whether this widget itself was hidden. isVisible would also be false for a
  // shown control on a hidden page or in a window not yet opened, where the model still says
  // visible.
  EXPECT_EQ(!widget.isHidden(), model.Visible()) << model.Name();
  // Qt sets WA_ForceDisabled when the widget itself is disabled, not when it merely inherits that
  // from a disabled parent. isEnabled would mix the two, and a model's Enabled is compared with
  // its own state here.
  EXPECT_EQ(!widget.testAttribute(Qt::WA_ForceDisabled), model.Enabled()) << model.Name();
}

// Returns a reference, so an object of another class, or a null one, ends in an exception naming
// the control and the class expected; GoogleTest reports that as the test's failure. An ASSERT
// cannot stand here, since those macros need a function returning void.
template <typename Widget>
const Widget& As(const controls::Control& model, const QObject* object) {
  const auto* widget = qobject_cast<const Widget*>(object);
  if (widget == nullptr) throw std::runtime_error(model.Name() + " is not a " + Widget::staticMetaObject.className());
  return *widget;
}

// Compares one control's widget (or action, menu, tray icon) with its model.
void ExpectShowsModel(const controls::Control& model, const QObject* object) {
  using namespace controls;
  // A failed ASSERT leaves this function only, so ExpectEveryControlShown goes on to the next
  // control and one run reports each missing widget.
  ASSERT_NE(object, nullptr) << model.Name() << " has no widget";
  // The first cast that fits decides the branch, and dynamic_cast also accepts derived classes.
  // Where one kind of control derives from another, the derived kind has to be asked for first, or
  // the base's branch would take it and skip its own checks.
  if (const auto* window = dynamic_cast<const Window*>(&model)) {
    const auto& widget = As<QWidget>(model, object);
    EXPECT_EQ(widget.windowTitle(), Text(window->Caption()));
    ExpectOwnState(model, widget);
  } else if (const auto* bar = dynamic_cast<const TaskPaneBar*>(&model)) {
    const auto& widget = As<gui::TaskPaneBarWidget>(model, object);
    EXPECT_EQ(widget.Caption(), Text(bar->Caption()));
    EXPECT_EQ(widget.Collapsed(), bar->Collapsed()) << model.Name();
    // Has to stop on a mismatch: the loop below uses one index for both the widget's items and the
    // model's.
    ASSERT_EQ(widget.ItemCount(), static_cast<int>(bar->Items().size())) << model.Name();
    for (int i = 0; i < widget.ItemCount(); ++i) {
      const auto& item = bar->Items()[static_cast<std::size_t>(i)];
      EXPECT_EQ(widget.Item(i)->text(), Text(item.caption)) << model.Name() << " item " << i;
      // Compares the item's own flag, so an item of a collapsed bar, or of a bar that is not on
      // screen, still counts as the model has it.
      EXPECT_EQ(!widget.Item(i)->isHidden(), item.visible) << model.Name() << " item " << i;
      EXPECT_EQ(widget.ItemChecked(i), item.checked) << model.Name() << " item " << i;
    }
    ExpectOwnState(model, widget);
  } else if (const auto* box = dynamic_cast<const CheckBox*>(&model)) {
    const auto& widget = As<QCheckBox>(model, object);
    EXPECT_EQ(widget.text(), Text(box->Caption()));
    EXPECT_EQ(widget.isChecked(), box->Checked()) << model.Name();
    ExpectOwnState(model, widget);
  } else if (const auto* button = dynamic_cast<const Button*>(&model)) {
    // Any kind of Qt button will do for a Button model; the look of it is the view's choice.
    const auto& widget = As<QAbstractButton>(model, object);
    EXPECT_EQ(widget.text(), Text(button->Caption()));
    ExpectOwnState(model, widget);
  } else if (const auto* combo = dynamic_cast<const ComboBox*>(&model)) {
    const auto& widget = As<QComboBox>(model, object);
    QStringList shown;
    for (int i = 0; i < widget.count(); ++i) shown.append(widget.itemText(i));
    EXPECT_EQ(shown, Texts(combo->Items())) << model.Name();
    // With nothing selected Qt gives -1, and the model's index has to be that same number.
    EXPECT_EQ(widget.currentIndex(), combo->ItemIndex()) << model.Name();
    ExpectOwnState(model, widget);
  } else if (const auto* list = dynamic_cast<const ItemList*>(&model)) {
    const auto& widget = As<QListWidget>(model, object);
    QStringList shown;
    for (int i = 0; i < widget.count(); ++i) shown.append(widget.item(i)->text());
    EXPECT_EQ(shown, Texts(list->Items())) << model.Name();
    EXPECT_EQ(widget.currentRow(), list->ItemIndex()) << model.Name();
    ExpectOwnState(model, widget);
  } else if (const auto* memo = dynamic_cast<const Memo*>(&model)) {
    const auto& widget = As<QPlainTextEdit>(model, object);
    EXPECT_EQ(widget.toPlainText(), Text(memo->Text()));
    // Not compared with a property of the model: a memo's widget has to be read-only in each case,
    // so a memo the user may edit would need another rule here.
    EXPECT_TRUE(widget.isReadOnly()) << model.Name();
    ExpectOwnState(model, widget);
  } else if (const auto* edit = dynamic_cast<const Edit*>(&model)) {
    const auto& widget = As<QLineEdit>(model, object);
    EXPECT_EQ(widget.text(), Text(edit->Text()));
    ExpectOwnState(model, widget);
  } else if (const auto* text = dynamic_cast<const StaticText*>(&model)) {
    const auto& widget = As<QLabel>(model, object);
    EXPECT_EQ(widget.text(), Text(text->Caption()));
    ExpectOwnState(model, widget);
  } else if (dynamic_cast<const Container*>(&model) != nullptr) {
    const auto& widget = As<QWidget>(model, object);
    // A caption needs a group box to show it. A container without one may be any widget, and no
    // title is looked for.
    if (!model.Caption().empty()) {
      EXPECT_EQ(As<QGroupBox>(model, object).title(), Text(model.Caption()));
    }
    ExpectOwnState(model, widget);
  } else if (const auto* tree = dynamic_cast<const TreeView*>(&model)) {
    const auto& widget = As<QTreeWidget>(model, object);
    // Counts the top level only. The nodes' texts, children and expansion are checked by the
    // adapter tree's own test further down.
    EXPECT_EQ(widget.topLevelItemCount(), static_cast<int>(tree->Roots().size())) << model.Name();
    ExpectOwnState(model, widget);
  } else if (const auto* progress = dynamic_cast<const ProgressBar*>(&model)) {
    const auto& widget = As<QProgressBar>(model, object);
    EXPECT_EQ(widget.minimum(), progress->Min());
    EXPECT_EQ(widget.maximum(), progress->Max());
    EXPECT_EQ(widget.value(), progress->Position());
    ExpectOwnState(model, widget);
  } else if (const auto* pages = dynamic_cast<const PageList*>(&model)) {
    const auto& widget = As<QStackedWidget>(model, object);
    ASSERT_EQ(widget.count(), static_cast<int>(pages->Pages().size()));
    for (int i = 0; i < widget.count(); ++i) {
      // Pages are matched by name at the same index, so a page added to the stack in another order
      // fails here even if each page is present.
      EXPECT_EQ(widget.widget(i)->objectName(), Text(pages->Pages()[static_cast<std::size_t>(i)]->Name()));
    }
    // Both pointers are followed without a check, so the model's page list must have an active
    // page by the time it is compared.
    EXPECT_EQ(widget.currentWidget()->objectName(), Text(pages->ActivePage()->Name()));
    ExpectOwnState(model, widget);
  } else if (dynamic_cast<const Page*>(&model) != nullptr) {
    // Which page shows is the page list's to say.
    EXPECT_NE(qobject_cast<const QStackedWidget*>(As<QWidget>(model, object).parentWidget()), nullptr);
  } else if (dynamic_cast<const Image*>(&model) != nullptr) {
    ExpectOwnState(model, As<gui::PictureView>(model, object));
  } else if (const auto* menu = dynamic_cast<const PopupMenu*>(&model)) {
    QStringList names;
    // Takes in whatever the Qt menu holds, in order. An extra action without a name, such as a
    // separator, would add an empty name and fail the comparison.
    for (const QAction* action : As<QMenu>(model, object).actions()) names.append(action->objectName());
    QStringList expected;
    for (const MenuItem* item : menu->Items()) expected.append(Text(item->Name()));
    EXPECT_EQ(names, expected);
  } else if (dynamic_cast<const MenuItem*>(&model) != nullptr) {
    // A QAction is not a QWidget, so ExpectOwnState cannot take it; its own visible and enabled
    // flags are compared instead.
    const auto* action = qobject_cast<const QAction*>(object);
    ASSERT_NE(action, nullptr) << model.Name();
    EXPECT_EQ(action->text(), Text(model.Caption()));
    EXPECT_EQ(action->isVisible(), model.Visible());
    EXPECT_EQ(action->isEnabled(), model.Enabled());
  } else if (const auto* tray = dynamic_cast<const TrayIcon*>(&model)) {
    const auto* icon = qobject_cast<const QSystemTrayIcon*>(object);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->toolTip(), Text(tray->Hint()));
    EXPECT_FALSE(icon->icon().isNull());
  } else {
    // A new kind of control fails here until it gets a branch above, rather than passing
    // unchecked.
    ADD_FAILURE() << model.Name() << ": a kind of control the test does not know";
  }
}

// QIcon has no comparison of its own, and two icons made separately from one picture are different
// objects. Drawn at 16 pixels and turned into images, they are compared by content.
QImage Pixels(const QIcon& icon) { return icon.pixmap(16).toImage(); }

// GoogleTest makes a new fixture for each test, so each starts from a fresh program with its views
// already bound. A test changes a model and looks at the widget, or acts on the widget and looks
// at the model; Get pairs the two by the control's name.
class ViewsTest : public ::testing::Test {
 protected:
  QWidget& MainWindow() { return views.MainWindow().Window(); }
  QWidget& Chooser() { return views.Chooser().Window(); }
  QWidget& Countdown() { return views.Countdown().Window(); }

  // The one object of the window named after the control.
  static QObject* Find(QWidget& window, const controls::Control& control) {
    const QString name = Text(control.Name());
    // findChildren searches below the window and leaves out the window itself, which is the object
    // for the form's own control.
    if (window.objectName() == name) return &window;
    // Searches for QObject rather than QWidget because menu actions and the tray icon are objects
    // without being widgets.
    const auto found = window.findChildren<QObject*>(name);
    // A second object of the same name is reported, yet the first is still returned, so the
    // caller's comparison goes on.
    EXPECT_LE(found.size(), 1) << control.Name() << " names more than one object";
    return found.isEmpty() ? nullptr : found.front();
  }
  template <typename Widget>
  Widget& Get(QWidget& window, const controls::Control& control) {
    // A missing object and one of the wrong class both give null here, so both end in the same
    // exception.
    auto* widget = qobject_cast<Widget*>(Find(window, control));
    if (widget == nullptr) throw std::runtime_error("no widget for " + control.Name());
    return *widget;
  }

  void ExpectEveryControlShown() {
    const std::vector<std::pair<const controls::Form*, QWidget*>> windows = {
        {&program.main, &MainWindow()}, {&program.chooser, &Chooser()}, {&program.tool, &Countdown()}};
    for (const auto& [form, window] : windows) {
      for (const controls::Control* control : form->Controls()) {
        // Timers are components without a window: nothing to show.
        if (dynamic_cast<const controls::Timer*>(control) != nullptr) continue;
        // Adds the control's name to failures raised inside, some of which, such as the caption
        // comparisons, do not name it themselves.
        SCOPED_TRACE(control->Name());
        ExpectShowsModel(*control, Find(*window, *control));
      }
    }
  }

  // Opens the page list on a page, as the navigation does.
  void ShowPage(controls::Page& page) {
    // Both steps are needed before a test can click on a page: Qt counts a widget as visible only
    // if its ancestors are shown, and a stacked widget shows just its current page.
    program.main.JvPageList1.SetVisible(true);
    program.main.JvPageList1.SetActivePage(page);
  }

  // Declared before the views, so it is built first and destroyed last. The views are made from
  // its forms and must not outlive them.
  fakes::FakeProgram program;
  gui::Views views{program.forms};
};

// Nothing has changed since the views were made, so this checks what they set up when created, not
// how they follow later changes.
TEST_F(ViewsTest, EveryControlOfTheThreeWindowsHasItsWidgetWithTheModelsInitialState) { ExpectEveryControlShown(); }

TEST_F(ViewsTest, WidgetsFollowTheWindowsThroughTwoWatchdogsArrivingAndLeaving) {
  auto first = program.hid.Plug("HID KESTRUNE");
  auto second = program.hid.Plug("HID KESTRUNE");
  // The arrivals are taken in by work posted to the fake loop, which runs when the test says so;
  // the chooser's list is counted after that.
  program.loop.RunPosted();
  ASSERT_EQ(program.chooser.DevListBox.Count(), 2);
  ExpectEveryControlShown();

  program.hid.Unplug(first);
  program.hid.Unplug(second);
  program.hid.Change();
  ExpectEveryControlShown();
}

TEST_F(ViewsTest, WindowsHaveTheirFramesAndSizes) {
  EXPECT_GE(MainWindow().minimumWidth(), 450);
  EXPECT_GE(MainWindow().minimumHeight(), 500);
  EXPECT_TRUE(MainWindow().windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(MainWindow().windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  // The same minimum and maximum fix the window at 305 by 316, so the user cannot resize it. The
  // countdown window below is fixed the same way at 416 by 132.
  EXPECT_EQ(Chooser().minimumSize(), QSize(305, 316));
  EXPECT_EQ(Chooser().maximumSize(), QSize(305, 316));
  EXPECT_EQ(Countdown().minimumSize(), QSize(416, 132));
  EXPECT_EQ(Countdown().maximumSize(), QSize(416, 132));
  // The two spaces between the first words belong to the title and are compared exactly.
  EXPECT_EQ(Countdown().windowTitle(), QStringLiteral("Замечено  отключение видеоадаптеров"));
}

TEST_F(ViewsTest, ChangesFromCodeReachTheWidgetsAndRunNoHandler) {
  TMainForm& main = program.main;
  int handlerRuns = 0;
  const auto count = [&handlerRuns] { ++handlerRuns; };
  // One counter serves four handlers, and the cases named tick, selection, enabled and bar item
  // mark change just those controls. Qt's own setters emit signals, so a view that passed them
  // back to the model would be counted.
  main.CheckBox2.OnClick = count;
  main.ComboBox2.OnChange = count;
  main.BitBtn5.OnClick = count;
  main.dxWinXPBar3.SetItemHandler(2, count);

  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<bool()> shown;
  };
  // The closures run later, in this order, on the same program, and nothing is reset between them;
  // a new case finds the state the earlier ones left.
  const std::vector<Case> cases = {
      {"tick", [&] { main.CheckBox2.SetChecked(true); },
       [&] { return Get<QCheckBox>(MainWindow(), main.CheckBox2).isChecked(); }},
      {"selection", [&] { main.ComboBox2.SetItemIndex(4); },
       [&] { return Get<QComboBox>(MainWindow(), main.ComboBox2).currentIndex() == 4; }},
      {"enabled", [&] { main.BitBtn5.SetEnabled(true); },
       [&] { return Get<QWidget>(MainWindow(), main.BitBtn5).isEnabled(); }},
      {"caption", [&] { main.StaticText1.SetCaption("Найдено 3"); },
       [&] { return Get<QLabel>(MainWindow(), main.StaticText1).text() == QStringLiteral("Найдено 3"); }},
      {"lines", [&] { main.TimeListBox.Add("15.03.2024 10:05:00"); },
       [&] { return Get<QListWidget>(MainWindow(), main.TimeListBox).count() == 1; }},
      {"bar item mark", [&] { main.dxWinXPBar3.SetItemChecked(2, true); },
       [&] { return Get<gui::TaskPaneBarWidget>(MainWindow(), main.dxWinXPBar3).ItemChecked(2); }},
      {"page", [&] { ShowPage(main.pgPing_Prog); },
       [&] {
         // isVisible is true only if the main window is shown as well, so this also relies on the
         // program starting with that window open.
         auto& pages = Get<QStackedWidget>(MainWindow(), main.JvPageList1);
         return pages.isVisible() && pages.currentWidget()->objectName() == QStringLiteral("pgPing_Prog");
       }},
      {"tree", [&] { main.DeviceTreeView.SetRoots({{"Видеоадаптеры", {{"GPU 0", {}}, {"GPU 1", {}}}}}); },
       [&] { return Get<QTreeWidget>(MainWindow(), main.DeviceTreeView).topLevelItem(0)->childCount() == 2; }},
      {"window shown", [&] { program.chooser.HID.Show(); }, [&] { return Chooser().isVisible(); }},
      {"progress", [&] { program.tool.ProgressBar1.SetPosition(40); },
       [&] { return Get<QProgressBar>(Countdown(), program.tool.ProgressBar1).value() == 40; }},
  };
  for (const auto& c : cases) {
    // No events are processed between the change and the look at the widget, so the views have to
    // follow within the setter's own call.
    c.change();
    EXPECT_TRUE(c.shown()) << c.what;
  }
  EXPECT_EQ(handlerRuns, 0);
}

TEST_F(ViewsTest, AClickOnACheckBoxTogglesItsModelOnceAndRunsTheHandlerOnce) {
  TMainForm& main = program.main;
  std::vector<bool> seenByHandler;
  // Records the model's value as the handler finds it, so the expectations below prove that the
  // model is toggled before the handler runs.
  main.CheckBox7.OnClick = [&] { seenByHandler.push_back(main.CheckBox7.Checked()); };
  ShowPage(main.pgSettings_Prog);
  auto& box = Get<QCheckBox>(MainWindow(), main.CheckBox7);
  ASSERT_TRUE(box.isVisible());
  // A check box takes clicks on its mark and label, not on the empty space beside them, so the
  // middle of a wide box could miss. With a mark 14 pixels wide the click lands at x = 14 / 2 + 1
  // = 8, half way down.
  const QPoint indicator(box.style()->pixelMetric(QStyle::PM_IndicatorWidth) / 2 + 1, box.height() / 2);

  QTest::mouseClick(&box, Qt::LeftButton, {}, indicator);
  EXPECT_EQ(seenByHandler, std::vector<bool>{true});
  EXPECT_TRUE(box.isChecked());

  QTest::mouseClick(&box, Qt::LeftButton, {}, indicator);
  EXPECT_EQ(seenByHandler, (std::vector<bool>{true, false}));
  EXPECT_FALSE(box.isChecked());
}

TEST_F(ViewsTest, UserChoicesInListsReachTheirModels) {
  TMainForm& main = program.main;
  int changes = 0;
  main.ComboBox1.OnChange = [&] { ++changes; };
  ShowPage(main.pgPing_Prog);
  auto& hosts = Get<QComboBox>(MainWindow(), main.ComboBox1);
  // Down moves the selection of a closed combo box as well, so no popup has to be opened first.
  QTest::keyClick(&hosts, Qt::Key_Down);
  EXPECT_EQ(main.ComboBox1.ItemIndex(), hosts.currentIndex());
  // Without this the line above would also hold if the key had done nothing and both sides still
  // had no selection.
  EXPECT_NE(main.ComboBox1.ItemIndex(), controls::ItemList::kNoSelection);
  EXPECT_EQ(changes, 1);

  auto first = program.hid.Plug("HID KESTRUNE");
  auto second = program.hid.Plug("HID KESTRUNE");
  program.loop.RunPosted();
  program.chooser.HID.Show();
  auto& devices = Get<QListWidget>(Chooser(), program.chooser.DevListBox);
  // An item view gets its mouse events through the viewport, and visualItemRect is in the
  // viewport's coordinates, so the click has to go there.
  QTest::mouseClick(devices.viewport(), Qt::LeftButton, {}, devices.visualItemRect(devices.item(1)).center());
  EXPECT_EQ(program.chooser.DevListBox.ItemIndex(), 1);
  // ItemData runs parallel to the lines, so entry 1 is the device of the clicked row.
  EXPECT_EQ(program.main.CurrentDevice, program.chooser.DevListBox.ItemData()[1]);
}

// The arrow keys move the chooser's selection as a click does, and each move reaches
// DevListBoxClick: the device shown selected is the one commands go to.
TEST_F(ViewsTest, KeyboardSelectionInTheChooserReachesTheListsClickHandler) {
  THID& chooser = program.chooser;
  auto first = program.hid.Plug("HID KESTRUNE");
  auto second = program.hid.Plug("HID KESTRUNE");
  auto third = program.hid.Plug("HID KESTRUNE");
  program.loop.RunPosted();
  ASSERT_EQ(chooser.DevListBox.Count(), 3);
  int clicks = 0;
  // Replaces the list's handler with one that counts, and so has to call DevListBoxClick itself;
  // without that the current device would not follow the selection.
  chooser.DevListBox.OnClick = [&] {
    ++clicks;
    chooser.DevListBoxClick();
  };
  chooser.HID.Show();
  auto& devices = Get<QListWidget>(Chooser(), chooser.DevListBox);
  devices.setFocus();

  // Qt keeps the current row and the selected rows apart, and the two can differ. Both are
  // compared with the model, together with the device that row stands for.
  const auto expectInStep = [&](int row, const char* after) {
    EXPECT_EQ(chooser.DevListBox.ItemIndex(), row) << after;
    EXPECT_EQ(devices.currentRow(), row) << after;
    ASSERT_EQ(devices.selectedItems().size(), 1) << after;
    EXPECT_EQ(devices.row(devices.selectedItems().front()), row) << after;
    EXPECT_EQ(program.main.CurrentDevice, chooser.DevListBox.ItemData()[static_cast<std::size_t>(row)]) << after;
  };
  // Leads to row 1, so row 0 was already current after the devices arrived. The four keys go from
  // 0 to 1, 2, 2 and 1.
  QTest::keyClick(&devices, Qt::Key_Down);
  expectInStep(1, "down");
  QTest::keyClick(&devices, Qt::Key_End);
  expectInStep(2, "end");
  QTest::keyClick(&devices, Qt::Key_Down);  // already at the last item
  expectInStep(2, "down at the end");
  QTest::keyClick(&devices, Qt::Key_Up);
  expectInStep(1, "up");
  // Four keys but three clicks: Down on the last item moves nothing, and so must not run the
  // handler.
  EXPECT_EQ(clicks, 3);

  // A Ctrl+click on the selected item would leave nothing selected; the list box
  // keeps its selection, and the device with it.
  QTest::mouseClick(devices.viewport(), Qt::LeftButton, Qt::ControlModifier,
                    devices.visualItemRect(devices.item(1)).center());
  expectInStep(1, "ctrl+click on the selected item");
  EXPECT_EQ(clicks, 3);
}

// Results go in at the top of the ping list and hosts come out of the host list; the
// widgets follow each change by itself, keeping the rows they already show.
TEST_F(ViewsTest, ListWidgetsFollowInsertionsAtTheFrontAndDeletions) {
  TMainForm& main = program.main;
  ShowPage(main.pgPing_Prog);
  auto& results = Get<QListWidget>(MainWindow(), main.ListBox1);
  auto& hosts = Get<QComboBox>(MainWindow(), main.ComboBox1);

  // The list grows from "older" to "newer, older", where row 1 is selected, and then to "newest,
  // newer, older". The pointer taken here shows whether the widget inserted rows or was filled
  // anew.
  main.ListBox1.Insert(0, "older");
  const QListWidgetItem* older = results.item(0);
  main.ListBox1.Insert(0, "newer");
  main.ListBox1.SetItemIndex(1);
  main.ListBox1.Insert(0, "newest");
  EXPECT_EQ(results.item(2), older) << "the row already shown is kept";
  ExpectShowsModel(main.ListBox1, &results);
  // The selection stays with its line: "older" was selected at row 1, and the line put in front
  // moved it to row 2.
  EXPECT_EQ(results.currentRow(), 2);
  // Deletes the selected line. QListWidget would move its current row to a neighbour by itself,
  // while the model has no selection left, so the view has to clear it.
  main.ListBox1.Delete(2);
  ExpectShowsModel(main.ListBox1, &results);
  EXPECT_TRUE(results.selectedItems().isEmpty());
  main.ListBox1.Add("last");
  main.ListBox1.Delete(0);
  ExpectShowsModel(main.ListBox1, &results);

  main.ComboBox1.SetItemIndex(3);
  main.ComboBox1.Delete(3);
  main.ComboBox1.SetItemIndex(0);
  ExpectShowsModel(main.ComboBox1, &hosts);
  main.ComboBox1.Add("example.org");
  main.ComboBox1.Insert(1, "first.example");
  // Seven hosts less the deleted one leave six, so "example.org" is added at row 6, and the
  // insertion at row 1 moves it to 7. Deleting row 1 again brings the selection back to 6, still
  // on the same host.
  main.ComboBox1.UserSelect(7);
  main.ComboBox1.Delete(1);
  ExpectShowsModel(main.ComboBox1, &hosts);
  EXPECT_EQ(hosts.currentText(), QStringLiteral("example.org"));
  main.ComboBox1.Clear();
  ExpectShowsModel(main.ComboBox1, &hosts);
}

// An observer that changes the list while the others are being told of a change
// leaves the views behind by more than one change: they catch up all the same.
TEST(BinderTest, ListWidgetsCatchUpWithChangesMadeWhileObserversAreTold) {
  controls::Form form;
  controls::ListBox list{&form, "list", {"a"}};
  controls::ComboBox combo{&form, "combo", {"a"}};
  // Inserts only at a count of exactly two. Its own insertion makes three, so the notice that
  // follows from it does not set it off again.
  const auto echo = [](auto& model) {
    return model.Observe([&model] {
      if (model.Count() == 2) model.Insert(0, "echo");
    });
  };
  auto listEcho = echo(list);
  auto comboEcho = echo(combo);
  QWidget parent;
  gui::Binder binder;
  QListWidget* listWidget = binder.ListBox(list, &parent);
  QComboBox* comboWidget = binder.ComboBox(combo, &parent);

  list.Add("b");
  combo.Add("b");
  ExpectShowsModel(list, listWidget);
  ExpectShowsModel(combo, comboWidget);
  // Shows that the observer did act, once: "a, b" became "echo, a, b". Otherwise the comparisons
  // above would have tested a single plain addition.
  ASSERT_EQ(list.Count(), 3);
  // Leaves "echo, b", a count of two, so the observer inserts again and the list becomes "echo,
  // echo, b". The widget has to catch up with a removal and an insertion, with two equal lines to
  // tell apart.
  list.Delete(1);
  ExpectShowsModel(list, listWidget);
}

TEST_F(ViewsTest, ABarsHeaderAndItemsGoToTheBarsModel) {
  TMainForm& main = program.main;
  std::vector<bool> collapsing;
  int itemClicks = 0;
  main.dxWinXPBar3.OnCollapsedChange = [&](bool newState) { collapsing.push_back(newState); };
  main.dxWinXPBar3.SetItemHandler(1, [&] { ++itemClicks; });
  auto& bar = Get<gui::TaskPaneBarWidget>(MainWindow(), main.dxWinXPBar3);

  // The bar starts collapsed, so the first click opens it and the handler is given false, the new
  // state. The items can be clicked only after this.
  QTest::mouseClick(bar.Header(), Qt::LeftButton);
  EXPECT_EQ(collapsing, std::vector<bool>{false});
  EXPECT_FALSE(bar.Collapsed());
  ASSERT_TRUE(bar.Item(1)->isVisible());

  QTest::mouseClick(bar.Item(1), Qt::LeftButton);
  EXPECT_EQ(itemClicks, 1);

  QTest::mouseClick(bar.Header(), Qt::LeftButton);
  EXPECT_EQ(collapsing, (std::vector<bool>{false, true}));
  EXPECT_TRUE(bar.Collapsed());
}

TEST_F(ViewsTest, ContactPicturesOpenTheirOwnMenus) {
  TMainForm& main = program.main;
  const std::vector<std::pair<controls::Image*, controls::MenuItem*>> contacts = {
      {&main.Image4, &main.N1}, {&main.Image5, &main.N2}, {&main.Image6, &main.N3}, {&main.Image7, &main.N4}};
  for (const auto& [image, item] : contacts) {
    SCOPED_TRACE(image->Name());
    int copies = 0;
    // Takes the place of the item's own handler, so triggering it has no effect beyond the count.
    item->OnClick = [&] { ++copies; };
    auto& picture = Get<QWidget>(MainWindow(), *image);
    // Made by hand because a right click simulated by QTest does not produce a context menu event.
    // It carries the position both in the picture and on the screen.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, picture.rect().center(), picture.mapToGlobal(picture.rect().center()));
    // Returns once the picture has handled the event, so the menu has to open without waiting for
    // a choice; a menu run with exec() would hold the test here.
    QApplication::sendEvent(&picture, &rightClick);
    auto* action = qobject_cast<QAction*>(Find(MainWindow(), *item));
    ASSERT_NE(action, nullptr);
    // The menu is reached from the item, not from the picture, so the check below fails if the
    // picture opened another contact's menu.
    auto* menu = qobject_cast<QMenu*>(action->parent());
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    action->trigger();
    // Triggering an action from code does not close its menu, and an open popup would still be
    // there for the next picture.
    menu->hide();
    EXPECT_EQ(copies, 1);
  }
}

TEST_F(ViewsTest, DoubleClicksOnPicturesAndTheTrayGoToTheirModels) {
  TMainForm& main = program.main;
  int opened = 0;
  main.Image3.OnDblClick = [&] { ++opened; };
  QTest::mouseDClick(&Get<QWidget>(MainWindow(), main.Image3), Qt::LeftButton);
  EXPECT_EQ(opened, 1);

  int trayDoubleClicks = 0;
  main.JvTrayIcon1.OnDblClick = [&] { ++trayDoubleClicks; };
  // The offscreen platform has no tray to click in, so the signal Qt would send is emitted
  // directly.
  emit Get<QSystemTrayIcon>(MainWindow(), main.JvTrayIcon1).activated(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(trayDoubleClicks, 1);
}

TEST_F(ViewsTest, TheTrayShowsTheIconOfTheModelsImageIndex) {
  auto& tray = Get<QSystemTrayIcon>(MainWindow(), program.main.JvTrayIcon1);
  EXPECT_EQ(Pixels(tray.icon()), Pixels(gui::pictures::ProgramIcon())) << "before the first enumeration";
  // If the two pictures were alike, the loop below could not tell a wrong index from a right one.
  EXPECT_NE(Pixels(gui::pictures::TrayIcon(0)), Pixels(gui::pictures::TrayIcon(1)));
  for (int index : {0, 1, controls::TrayIcon::kProgramIcon, 0}) {
    program.main.JvTrayIcon1.SetImageIndex(index);
    EXPECT_EQ(Pixels(tray.icon()), Pixels(gui::pictures::TrayIcon(index))) << index;
  }
}

// The chooser opened again from "Список приборов" while it is shown, behind the main
// window or minimised, comes back in front.
// A desktop whose tray comes and goes, as the tray view sees it at each check.
TEST(TrayViewTest, TellsTheModelWhenATrayComesOrGoes) {
  fakes::FakeSettingsFiles::Values hidden{{{"KS_hide", "CheckboxVal"}, "1"}};
  fakes::FakeServices services;
  // Has to be set before the windows are made, since they decide at creation whether to start
  // hidden.
  services.settings.values = hidden;
  fakes::FakeWindows windows(services.services);
  TMainForm& m = windows.main;
  ASSERT_FALSE(m.MainForm.Visible());

  bool trayPresent = false;
  QWidget owner;
  // The view asks this function whether there is a tray. It reads the variable by reference, so a
  // new value counts from the next check on.
  gui::TrayView tray(m, &owner, [&trayPresent] { return trayPresent; });
  EXPECT_FALSE(m.JvTrayIcon1.HostAvailable());
  EXPECT_FALSE(m.MainForm.Visible()) << "a hidden start waits a while for a tray";
  // Moves the fake loop's clock by exactly the waiting time, so the test itself does not wait.
  services.loop.Advance(TMainForm::kTrayWaitAtHiddenStart);
  EXPECT_TRUE(m.MainForm.Visible()) << "with no tray the hidden start stays in reach";

  trayPresent = true;
  tray.CheckHost();
  EXPECT_TRUE(m.JvTrayIcon1.HostAvailable());
  m.JvTrayIcon1.HideApplication();
  EXPECT_FALSE(m.MainForm.Visible());

  // The window was just hidden to the tray. With the tray gone there would be nothing left to open
  // it from, so the model has to show it again.
  trayPresent = false;
  tray.CheckHost();
  EXPECT_TRUE(m.MainForm.Visible());
}

TEST_F(ViewsTest, MinimisingTheMainWindowHidesItToTheTrayOnlyWhereThereIsOne) {
  for (const bool trayPresent : {true, false}) {
    SCOPED_TRACE(trayPresent ? "tray" : "no tray");
    program.main.JvTrayIcon1.ReportHost(trayPresent);
    program.main.MainForm.Show();
    QWidget& window = views.MainWindow().Window();
    ASSERT_TRUE(window.isVisible());
    window.showMinimized();
    // Minimising can be followed up by queued events; they are run before the result is looked at.
    QCoreApplication::processEvents();
    // Qt counts a minimised window as visible. With no tray both the model and the widget
    // therefore stay visible, and with one both are hidden.
    EXPECT_EQ(program.main.MainForm.Visible(), !trayPresent);
    EXPECT_EQ(window.isVisible(), !trayPresent);
    // Has to work from both outcomes: a window hidden to the tray and one merely minimised come
    // back shown and at normal size.
    program.main.MainForm.Show();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
  }
}

TEST_F(ViewsTest, ShowingAShownWindowBringsItToTheFront) {
  MainWindow().show();
  program.chooser.HID.Show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Chooser()));

  MainWindow().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&MainWindow()));
  // The model is already visible, so its state does not change here; the call to Show itself has
  // to bring the window forward.
  program.chooser.HID.Show();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&Chooser()));

  Chooser().showMinimized();
  ASSERT_TRUE(Chooser().isMinimized());
  program.chooser.HID.Show();
  EXPECT_FALSE(Chooser().isMinimized());
  EXPECT_TRUE(program.chooser.HID.Visible());
}

TEST_F(ViewsTest, TheCloseButtonClosesThroughTheModel) {
  program.chooser.HID.Show();
  ASSERT_TRUE(Chooser().isVisible());
  // Sends the window the same close event as the button in its frame. The model must end up hidden
  // too, or a later Show would start from a wrong state.
  Chooser().close();
  EXPECT_FALSE(program.chooser.HID.Visible());
  EXPECT_FALSE(Chooser().isVisible());
}

TEST_F(ViewsTest, EscCancelsTheCountdownAndKeepsItsPosition) {
  program.tool.Tool.Show();
  program.tool.ProgressBar1.SetPosition(12);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Countdown()));
  QTest::keyClick(&Countdown(), Qt::Key_Escape);
  EXPECT_FALSE(program.tool.Tool.Visible());
  EXPECT_FALSE(Countdown().isVisible());
  // Cancelling hides the window but does not wind the progress back.
  EXPECT_EQ(program.tool.ProgressBar1.Position(), 12);
}

TEST_F(ViewsTest, TheAdapterTreeShowsTheCensusExpanded) {
  TMainForm& main = program.main;
  // Starts from an empty tree, so that the count of one root below holds whatever the program
  // listed at its start.
  main.DeviceTreeView.Clear();
  const std::size_t root = main.DeviceTreeView.AddRoot("Видеоадаптеры");
  main.DeviceTreeView.AddChild(root, "GPU 1");
  main.DeviceTreeView.AddChild(root, "GPU 2");
  main.DeviceTreeView.ExpandAll();
  auto& tree = Get<QTreeWidget>(MainWindow(), main.DeviceTreeView);
  ASSERT_EQ(tree.topLevelItemCount(), 1);
  EXPECT_EQ(tree.topLevelItem(0)->text(0), QStringLiteral("Видеоадаптеры"));
  EXPECT_EQ(tree.topLevelItem(0)->child(1)->text(0), QStringLiteral("GPU 2"));
  EXPECT_TRUE(tree.topLevelItem(0)->isExpanded());
}

TEST_F(ViewsTest, ALongAdapterNameScrollsIntoViewInsteadOfBeingCut) {
  TMainForm& main = program.main;
  const std::string name =
      "Advanced Micro Devices, Inc. [AMD/ATI] Navi 10 [Radeon RX 5600 OEM/5600 XT / 5700/5700 XT] at 0000:02:00.0";
  main.DeviceTreeView.Clear();
  main.DeviceTreeView.AddChild(main.DeviceTreeView.AddRoot("Видеоадаптеры"), name);
  main.DeviceTreeView.ExpandAll();
  auto& tree = Get<QTreeWidget>(MainWindow(), main.DeviceTreeView);
  tree.resize(200, 100);
  const QTreeWidgetItem& item = *tree.topLevelItem(0)->child(0);
  // The row has to be at least as wide as its text, so the name is not shortened; at 200 pixels
  // the tree is too narrow for it, and the scroll bar's range must make up the rest.
  EXPECT_GE(tree.visualItemRect(&item).width(), tree.fontMetrics().horizontalAdvance(item.text(0)));
  EXPECT_GT(tree.horizontalScrollBar()->maximum(), 0);
}

}  // namespace

// No language is chosen here, so the views show the program's own words and can be compared with
// the models' captions directly.
int main(int argc, char** argv) {
  // The views are tested without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Reads the platform's name when it is made, so the variable has to be set before. It outlives
  // the tests below, as widgets need an application for as long as they exist.
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
