/*
 * Builds a Qt widget for each control model and keeps the two in step. Changes in the model reach
 * the widget through a refresh, run once at creation and again whenever the model tells its
 * observers, with the widget's signals blocked. What the user does goes the other way, into the
 * model's User methods, and where the widget has state of its own a refresh follows, so the model
 * has the last word. Pages and popup menus are looked up by their model, so they must be made
 * before the page list or the image that uses them. The refreshes hold plain references and
 * pointers, so model and widget must both outlive the subscriptions.
 */
#include "gui/Binder.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStringList>
#include <QTreeWidget>
#include <cstdint>
#include <memory>
#include <optional>

#include "gui/PictureView.h"
#include "gui/Pictures.h"
#include "gui/TaskPaneBarWidget.h"
#include "gui/Translation.h"

namespace gui {
namespace {

// Converts the text as it is, for object names and for the edit field, whose text goes back into
// the model; what is only displayed goes through Shown.
QString Text(const std::string& text) { return QString::fromStdString(text); }

// Where a view stands against its list model's items: the revision it has shown.
struct ShownItems {
  // Empty until the first refresh, so it matches no revision and the first refresh copies
  // everything.
  std::optional<std::uint64_t> revision;
};

// These overloads give the list and the combo box the same calls, so that FollowItems can be
// written once for both.
void InsertShown(QListWidget* list, int index, const QString& text) { list->insertItem(index, text); }
void InsertShown(QComboBox* combo, int index, const QString& text) { combo->insertItem(index, text); }
// takeItem hands the item over to the caller, hence the delete; a combo box removes its own.
void DeleteShown(QListWidget* list, int index) { delete list->takeItem(index); }
void DeleteShown(QComboBox* combo, int index) { combo->removeItem(index); }

// Brings the widget's items up to the model's. The view hears of every change, so it
// is most often one change behind, and follows that one change alone: the report log
// grows for the whole run, and a refresh must not copy every line. Anything else
// (the first refresh, a change made while observers were being told of another)
// copies the items afresh.
template <typename Widget>
void FollowItems(const controls::ItemList& model, Widget* widget, ShownItems& shown) {
  // A refresh also runs for changes of caption, enabled state or selection; the items are then
  // left alone.
  if (shown.revision == model.Revision()) return;
  using Kind = controls::ItemList::ItemsChange::Kind;
  const auto& change = model.LastItemsChange();
  const bool oneBehind = shown.revision.has_value() && *shown.revision + 1 == model.Revision();
  // With revision 7 shown and the model at 8, an insertion into a widget of 10 items must leave
  // the model with 11. If the counts disagree, the widget does not hold what the change was made
  // to, and the items are copied whole.
  if (oneBehind && change.kind == Kind::Inserted && widget->count() + 1 == model.Count()) {
    // The index is used on the model's present items, where the new one already stands.
    InsertShown(widget, change.index, Shown(model.Items()[static_cast<std::size_t>(change.index)]));
  } else if (oneBehind && change.kind == Kind::Deleted && widget->count() - 1 == model.Count()) {
    DeleteShown(widget, change.index);
  } else {
    widget->clear();
    QStringList items;
    for (const auto& item : model.Items()) items.append(Shown(item));
    widget->addItems(items);
  }
  // Recorded after either way of catching up; otherwise the next refresh would apply the same
  // change twice.
  shown.revision = model.Revision();
}

// Each child belongs to its parent item, and the topmost goes to the tree it is added to, so
// nothing here needs deleting.
QTreeWidgetItem* TreeItem(const controls::TreeView::Node& node) {
  auto* item = new QTreeWidgetItem(QStringList{Shown(node.text)});
  for (const auto& child : node.children) item->addChild(TreeItem(child));
  return item;
}

}  // namespace

// Names the object after its model, shows the model at once and subscribes to its changes. The
// refresh is also returned, for handlers to call after a user's action: a model that turns the
// action down may have no change to announce, and the widget would keep showing the user's move.
std::function<void()> Binder::Follow(controls::Control& model, QObject* object, std::function<void()> refresh) {
  object->setObjectName(Text(model.Name()));
  std::function<void()> guarded = [object, refresh = std::move(refresh)] {
    // Setting a check mark or a current row in code raises some of the same signals as the user
    // does; unblocked, they would come back into the model as the user's actions.
    const QSignalBlocker blocker(object);
    refresh();
  };
  guarded();
  subscriptions_.push_back(model.Observe(guarded));
  return guarded;
}

// Adds the enabled and visible states to the widget's own refresh, which may be empty for widgets
// with no content to show. In Qt, making a widget without a parent visible opens it as a window of
// its own, so the parent matters from the first refresh on.
std::function<void()> Binder::FollowWidget(controls::Control& model, QWidget* widget, std::function<void()> refresh) {
  return Follow(model, widget, [&model, widget, refresh = std::move(refresh)] {
    if (refresh) refresh();
    widget->setEnabled(model.Enabled());
    widget->setVisible(model.Visible());
  });
}

QLabel* Binder::StaticText(controls::StaticText& model, Border border, QWidget* parent) {
  auto* label = new QLabel(parent);
  if (border == Border::Framed) {
    label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    label->setMargin(3);
  }
  FollowWidget(model, label, [&model, label] { label->setText(Shown(model.Caption())); });
  return label;
}

QCheckBox* Binder::CheckBox(controls::CheckBox& model, QWidget* parent) {
  auto* box = new QCheckBox(parent);
  const auto refresh = FollowWidget(model, box, [&model, box] {
    box->setText(Shown(model.Caption()));
    box->setChecked(model.Checked());
  });
  // The box has toggled itself already; the model toggles on its own state, and the
  // refresh then shows the model's, so the two never end up toggled twice.
  QObject::connect(box, &QCheckBox::clicked, box, [&model, refresh] {
    // If the model stays unchecked after the click, the refresh takes the box's own tick off
    // again.
    model.UserClick();
    refresh();
  });
  return box;
}

QPushButton* Binder::Button(controls::Button& model, QWidget* parent) {
  auto* button = new QPushButton(parent);
  FollowWidget(model, button, [&model, button] { button->setText(Shown(model.Caption())); });
  // No refresh follows, as a push button keeps no state that could differ from the model's.
  QObject::connect(button, &QPushButton::clicked, button, [&model] { model.UserClick(); });
  return button;
}

QComboBox* Binder::ComboBox(controls::ComboBox& model, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  // Shared because the refresh is copied, once for the model's observer and once for the signal
  // handler; each copy must see the same shown revision.
  auto shown = std::make_shared<ShownItems>();
  const auto refresh = FollowWidget(model, combo, [&model, combo, shown] {
    FollowItems(model, combo, *shown);
    combo->setCurrentIndex(model.ItemIndex());
  });
  // activated comes from the user's choice alone, also when the same item is picked again, so the
  // model hears of that too.
  QObject::connect(combo, &QComboBox::activated, combo, [&model, refresh](int index) {
    model.UserSelect(index);
    refresh();
  });
  return combo;
}

QListWidget* Binder::ItemListBox(controls::ItemList& model, std::function<void(int)> userClick, QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  auto shown = std::make_shared<ShownItems>();
  const auto refresh = FollowWidget(model, list, [&model, list, shown] {
    FollowItems(model, list, *shown);
    list->setCurrentRow(model.ItemIndex());
    // Qt keeps the current row and the selection apart, so the highlight is cleared explicitly
    // when the model has none.
    if (model.ItemIndex() == controls::ItemList::kNoSelection) list->clearSelection();
  });
  // The selection moves under the mouse and under the arrow keys alike, and either is
  // the user's click: the handler reads the selected item. Refreshes run with the
  // list's signals blocked, so only the user's moves arrive here; a move the model
  // refuses, or a Ctrl+click that leaves nothing selected, is put back by the refresh.
  QObject::connect(list, &QListWidget::itemSelectionChanged, list, [&model, list, userClick = std::move(userClick), refresh] {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.size() == 1) {
      const int row = list->row(selected.front());
      // Passing on the row the model already holds would count as a second click.
      if (row != model.ItemIndex()) userClick(row);
    }
    refresh();
  });
  return list;
}

QLineEdit* Binder::Edit(controls::Edit& model, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  const auto refresh = FollowWidget(model, edit, [&model, edit] {
    // Setting the text moves the cursor to the end. While the user types in the middle of the line
    // the texts agree, and the cursor is left where it is.
    if (edit->text() != Text(model.Text())) edit->setText(Text(model.Text()));
  });
  QObject::connect(edit, &QLineEdit::textEdited, edit, [&model, refresh](const QString& text) {
    model.UserEdit(text.toStdString());
    refresh();
  });
  return edit;
}

QPlainTextEdit* Binder::Memo(controls::Memo& model, QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setReadOnly(true);
  FollowWidget(model, memo, [&model, memo] {
    const QString shown = Shown(model.Text());
    // Compared first because setting the text resets the cursor and the scroll position, which a
    // change of the enabled state alone should not do.
    if (memo->toPlainText() != shown) memo->setPlainText(shown);
  });
  return memo;
}

QTreeWidget* Binder::TreeView(controls::TreeView& model, QWidget* parent) {
  auto* tree = new QTreeWidget(parent);
  tree->setHeaderHidden(true);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A GPU's name from the ID database can be longer than the tree is wide: the tree
  // scrolls sideways to it rather than cutting it short.
  tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // A stretched last section, here the only column, would be fitted to the tree's width and no
  // longer to its contents.
  tree->header()->setStretchLastSection(false);
  FollowWidget(model, tree, [&model, tree] {
    // Rebuilt whole on each refresh, so the branches the user opened or closed are not remembered;
    // the model's Expanded decides.
    tree->clear();
    for (const auto& root : model.Roots()) tree->addTopLevelItem(TreeItem(root));
    if (model.Expanded()) tree->expandAll();
  });
  return tree;
}

QProgressBar* Binder::ProgressBar(controls::ProgressBar& model, QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  FollowWidget(model, bar, [&model, bar] {
    // The range goes first because the bar ignores a value outside it: when the maximum rises from
    // 100 to 200 and the position to 150, the reverse order would lose the 150.
    bar->setRange(model.Min(), model.Max());
    bar->setValue(model.Position());
  });
  return bar;
}

TaskPaneBarWidget* Binder::Bar(controls::TaskPaneBar& model, QWidget* parent) {
  auto* bar = new TaskPaneBarWidget(parent);
  const auto refresh = FollowWidget(model, bar, [&model, bar] {
    bar->SetCaption(Shown(model.Caption()));
    std::vector<TaskPaneBarWidget::ItemState> items;
    // Hidden items are passed along with their flag, not skipped, so a place in this vector is the
    // same place in the model's list.
    for (const auto& item : model.Items()) items.push_back({Shown(item.caption), item.visible, item.checked});
    bar->SetItems(items);
    bar->SetCollapsed(model.Collapsed());
  });
  QObject::connect(bar, &TaskPaneBarWidget::HeaderClicked, bar, [&model, refresh] {
    model.UserToggle();
    refresh();
  });
  QObject::connect(bar, &TaskPaneBarWidget::ItemClicked, bar, [&model, refresh](int index) {
    // The index is used as a place in the model's items. It must not be negative, since the cast
    // would turn it into a huge number.
    model.UserClickItem(static_cast<std::size_t>(index));
    refresh();
  });
  return bar;
}

QWidget* Binder::Container(controls::Container& model, QWidget* parent) {
  auto* container = new QWidget(parent);
  FollowWidget(model, container);
  return container;
}

QScrollArea* Binder::ScrollBox(controls::Container& model, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content is resized with the area, so it follows the width, and the horizontal bar is kept
  // off. The content itself is for the caller to set.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FollowWidget(model, scroll);
  return scroll;
}

QGroupBox* Binder::GroupBox(controls::Container& model, QWidget* parent) {
  auto* box = new QGroupBox(parent);
  FollowWidget(model, box, [&model, box] { box->setTitle(Shown(model.Caption())); });
  return box;
}

QFrame* Binder::Line(controls::Container& model, QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  FollowWidget(model, line);
  return line;
}

QWidget* Binder::Page(controls::Page& model, QWidget* parent) {
  auto* page = new QWidget(parent);
  // The page list alone decides which page shows; a page follows only its enabled state.
  Follow(model, page, [&model, page] { page->setEnabled(model.Enabled()); });
  // Registered for PageList, which finds the widget by its model.
  pages_[&model] = page;
  return page;
}

QStackedWidget* Binder::PageList(controls::PageList& model, QWidget* parent) {
  auto* stack = new QStackedWidget(parent);
  // at() throws for a page that did not go through Page first. Adding a page also makes the stack
  // its parent.
  for (const controls::Page* page : model.Pages()) stack->addWidget(pages_.at(page));
  FollowWidget(model, stack, [this, &model, stack] {
    // With no active page in the model, the stack stays on the page it shows.
    if (model.ActivePage() != nullptr) stack->setCurrentWidget(pages_.at(model.ActivePage()));
  });
  return stack;
}

PictureView* Binder::Image(controls::Image& model, QWidget* parent) {
  // The picture is picked once, from the resource the model has now; refreshes touch only the
  // enabled and visible states.
  auto* picture = new PictureView(pictures::ImageSvg(model.Resource()), parent);
  FollowWidget(model, picture);
  QObject::connect(picture, &PictureView::DoubleClicked, picture, [&model] { model.UserDoubleClick(); });
  // Looked up once, here: a menu built later is not found, and the picture then simply has none.
  if (QMenu* menu = MenuFor(model.Menu())) {
    QObject::connect(picture, &PictureView::MenuRequested, menu, [menu](const QPoint& position) { menu->popup(position); });
  }
  return picture;
}

QMenu* Binder::PopupMenu(controls::PopupMenu& model, QWidget* parent) {
  auto* menu = new QMenu(parent);
  // Follow and not FollowWidget, because making a QMenu visible would open it on the screen.
  Follow(model, menu, [&model, menu] { menu->setEnabled(model.Enabled()); });
  // The items are read once, so one added to the model later gets no action; changes to the
  // present ones are followed one by one.
  for (controls::MenuItem* item : model.Items()) {
    auto* action = new QAction(menu);
    Follow(*item, action, [item, action] {
      action->setText(Shown(item->Caption()));
      action->setVisible(item->Visible());
      action->setEnabled(item->Enabled());
    });
    QObject::connect(action, &QAction::triggered, action, [item] { item->UserClick(); });
    menu->addAction(action);
  }
  menus_[&model] = menu;
  return menu;
}

// Gives null for a menu not built yet and for a null model alike, since only addresses of real
// models are ever stored as keys.
QMenu* Binder::MenuFor(const controls::PopupMenu* model) const {
  const auto found = menus_.find(model);
  return found == menus_.end() ? nullptr : found->second;
}

}  // namespace gui
