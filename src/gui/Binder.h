#pragma once

// Makes the widget of each control model and keeps the two in step. A widget is
// refreshed from its model at once and on every change notice, with the widget's
// signals blocked so that a refresh never passes for a user's action. The widget's
// user-only signals (clicked, activated, ...) go to the model's User* method, which
// applies the action and runs the bound handler; the widget is then refreshed again,
// so it shows what the model kept even where the model refused the action. Every text
// of the window is shown in the user's language (Translation.h); what the user types
// is shown as typed.

#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "controls/Controls.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QObject;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QWidget;

namespace gui {

class PictureView;
class TaskPaneBarWidget;

class Binder {
 public:
  enum class Border { None, Framed };

  // Static texts; a bordered one is drawn in a sunken frame.
  QLabel* StaticText(controls::StaticText& model, Border border, QWidget* parent);
  QCheckBox* CheckBox(controls::CheckBox& model, QWidget* parent);
  QPushButton* Button(controls::Button& model, QWidget* parent);
  QComboBox* ComboBox(controls::ComboBox& model, QWidget* parent);
  template <typename Data>
  QListWidget* ListBox(controls::ListBoxOf<Data>& model, QWidget* parent) {
    return ItemListBox(model, [&model](int index) { model.UserClick(index); }, parent);
  }
  QLineEdit* Edit(controls::Edit& model, QWidget* parent);
  QPlainTextEdit* Memo(controls::Memo& model, QWidget* parent);
  QTreeWidget* TreeView(controls::TreeView& model, QWidget* parent);
  QProgressBar* ProgressBar(controls::ProgressBar& model, QWidget* parent);
  TaskPaneBarWidget* Bar(controls::TaskPaneBar& model, QWidget* parent);
  // A plain container of other widgets.
  QWidget* Container(controls::Container& model, QWidget* parent);
  // A frameless scroll box that scrolls up and down only.
  QScrollArea* ScrollBox(controls::Container& model, QWidget* parent);
  QGroupBox* GroupBox(controls::Container& model, QWidget* parent);
  // A sunken separator line, two pixels high.
  QFrame* Line(controls::Container& model, QWidget* parent);
  QWidget* Page(controls::Page& model, QWidget* parent);
  // The page widgets must have been made by Page() first.
  QStackedWidget* PageList(controls::PageList& model, QWidget* parent);
  // A right click opens the menu made for the picture's PopupMenu model, if any.
  PictureView* Image(controls::Image& model, QWidget* parent);
  // Made once per model; a picture or the tray icon reaches it through MenuFor().
  QMenu* PopupMenu(controls::PopupMenu& model, QWidget* parent);
  QMenu* MenuFor(const controls::PopupMenu* model) const;

  // Names the object after the model, runs the refresh now and after every change of
  // the model (with the object's signals blocked), and returns the refresh for use
  // after a user's action.
  std::function<void()> Follow(controls::Control& model, QObject* object, std::function<void()> refresh);

 private:
  QListWidget* ItemListBox(controls::ItemList& model, std::function<void(int)> userClick, QWidget* parent);
  // Follow() for a widget: its shown and enabled states follow the model's too.
  std::function<void()> FollowWidget(controls::Control& model, QWidget* widget, std::function<void()> refresh = {});

  std::vector<base::Subscription> subscriptions_;
  std::map<const controls::Page*, QWidget*> pages_;
  std::map<const controls::PopupMenu*, QMenu*> menus_;
};

}  // namespace gui
