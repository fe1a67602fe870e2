#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <vector>

class QFrame;
class QVBoxLayout;

namespace gui {

// A task-pane bar: a header showing the caption and whether the bar is rolled up,
// and below it, while expanded, its items as clickable lines of text. The widget only
// shows what it is told and reports clicks; the bar's model decides what they do.
class TaskPaneBarWidget : public QWidget {
  Q_OBJECT

 public:
  struct ItemState {
    QString caption;
    bool visible = true;
    bool checked = false;
  };

  explicit TaskPaneBarWidget(QWidget* parent);
  // As wide when collapsed as when expanded, so the column does not change width.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  void SetCaption(const QString& caption);
  void SetItems(const std::vector<ItemState>& items);
  void SetCollapsed(bool collapsed);

  QString Caption() const;
  bool Collapsed() const;
  int ItemCount() const { return static_cast<int>(items_.size()); }
  // The header and the item lines are buttons: a click, or Space with the focus on
  // them, acts as on any button.
  QAbstractButton* Header() const;
  QAbstractButton* Item(int index) const;
  bool ItemChecked(int index) const;

 signals:
  void HeaderClicked();
  void ItemClicked(int index);

 private:
  int ExpandedWidth() const;

  class HeaderButton;
  class ItemButton;

  HeaderButton* header_;
  QFrame* itemPanel_;
  QVBoxLayout* itemLayout_;
  std::vector<ItemButton*> items_;
};

}  // namespace gui
