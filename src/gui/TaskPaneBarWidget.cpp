/*
 * Draws a collapsible bar from two kinds of custom-painted button: a header, and below it a framed
 * panel of text lines. State flows in through the Set methods, which store it in the buttons and
 * repaint or lay out again; the getters read it back from there. Clicks flow out as signals and
 * change nothing here, so the bar rolls up or marks a line only when its user calls back with the
 * new state. The lines are created by the first SetItems call that has items.
 */
#include "gui/TaskPaneBarWidget.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

namespace gui {
namespace {

const QColor kHeaderTop(0xff, 0xff, 0xff);
const QColor kHeaderBottom(0xc8, 0xd6, 0xf0);
const QColor kHeaderText(0x1c, 0x3a, 0x6e);
const QColor kPanelFill(0xef, 0xf3, 0xfb);
const QColor kPanelBorder(0xb4, 0xc4, 0xe4);
const QColor kItemText(0x22, 0x4b, 0x8f);
const QColor kItemHover(0x3a, 0x70, 0xd8);
const QColor kCheckedFrame(0x5b, 0x82, 0xc9);
const QColor kCheckedFill(0xdc, 0xe6, 0xf8);
// The size hints and the painting code both use these measures, so a change here moves both
// together.
constexpr int kHeaderPadding = 8;
constexpr int kIndicatorDiameter = 18;
constexpr int kItemIndent = 14;
constexpr int kItemPadding = 5;
constexpr qreal kCornerRadius = 5;

}  // namespace

class TaskPaneBarWidget::HeaderButton : public QAbstractButton {
 public:
  explicit HeaderButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // A mouse click does not take the focus, so the dotted focus frame appears for keyboard users
    // and not after each click.
    setFocusPolicy(Qt::TabFocus);
    QFont bold = font();
    bold.setBold(true);
    // Set on the widget and not just while painting, so that sizeHint() measures the bold text.
    setFont(bold);
  }

  void SetCollapsed(bool collapsed) {
    collapsed_ = collapsed;
    update();
  }
  bool Collapsed() const { return collapsed_; }

  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // Three paddings: left of the text, between text and knob, and right of the knob. A caption
    // 100 wide and 16 high gives 100 + 24 + 18 = 142 by 18 + 16 = 34.
    return {metrics.horizontalAdvance(text()) + 3 * kHeaderPadding + kIndicatorDiameter,
            std::max(metrics.height(), kIndicatorDiameter) + 2 * kHeaderPadding};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel border on pixel centres, which keeps it sharp under
    // antialiasing. While expanded the bottom edge is not inset, so the header meets the panel.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, collapsed_ ? -0.5 : 0);

    QPainterPath shape;
    shape.addRoundedRect(area, kCornerRadius, kCornerRadius);
    if (!collapsed_) {
      // Square bottom corners: the item panel continues the header.
      shape.addRect(area.adjusted(0, area.height() / 2, 0, 0));
      // The added rectangle overlaps the rounded one; under the default odd-even rule the overlap
      // would be a hole. simplified() then merges both into one outline, so no border runs across
      // the middle.
      shape.setFillRule(Qt::WindingFill);
    }
    QLinearGradient fill(area.topLeft(), area.topRight());
    fill.setColorAt(0, kHeaderTop);
    fill.setColorAt(1, kHeaderBottom);
    painter.fillPath(shape.simplified(), fill);
    painter.setPen(kPanelBorder);
    painter.drawPath(shape.simplified());

    const QRectF textArea = area.adjusted(kHeaderPadding, 0, -(2 * kHeaderPadding + kIndicatorDiameter), 0);
    painter.setPen(underMouse() ? kItemHover : kHeaderText);
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft, text());

    const QRectF indicator(area.right() - kHeaderPadding - kIndicatorDiameter,
                           area.center().y() - kIndicatorDiameter / 2.0, kIndicatorDiameter, kIndicatorDiameter);
    DrawIndicator(painter, indicator);

    if (hasFocus()) {
      painter.setPen(QPen(kHeaderText, 1, Qt::DotLine));
      painter.drawRect(textArea.adjusted(-3, 3, 3, -3));
    }
  }

  // paintEvent() picks its colours by underMouse(), so entering and leaving must each cause a
  // repaint.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  // A round knob with a double chevron: pointing down while collapsed (there is more
  // to open), up while expanded.
  void DrawIndicator(QPainter& painter, const QRectF& box) const {
    painter.setPen(QPen(kPanelBorder, 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(box);
    // The sign flips the chevrons, as y grows downwards: with 1 the tip lies 1.5 below y and the
    // ends 2 above it, with -1 the reverse.
    const qreal direction = collapsed_ ? 1 : -1;
    const QPointF centre = box.center();
    painter.setPen(QPen(underMouse() ? kItemHover : kHeaderText, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    for (qreal offset : {-2.5, 1.5}) {
      const qreal y = centre.y() + direction * offset;
      QPolygonF chevron;
      chevron << QPointF(centre.x() - 3.5, y - direction * 2) << QPointF(centre.x(), y + direction * 1.5)
              << QPointF(centre.x() + 3.5, y - direction * 2);
      painter.drawPolyline(chevron);
    }
  }

  bool collapsed_ = true;
};

class TaskPaneBarWidget::ItemButton : public QAbstractButton {
 public:
  explicit ItemButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The fixed height keeps the lines at their hinted height when the panel is given more room.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }

  // Drawn as a frame around the line; kept apart from QAbstractButton's own checked
  // state so that a click never changes it: only the model does.
  void SetMarked(bool marked) {
    marked_ = marked;
    update();
  }
  bool Marked() const { return marked_; }

  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // The indent leaves room for the bullet: a text 60 wide gives 60 + 14 + 10 = 84.
    return {metrics.horizontalAdvance(text()) + kItemIndent + 2 * kItemPadding, metrics.height() + 2 * kItemPadding};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF line = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The mark's frame takes the place of the focus frame, so a line has at most one.
    if (marked_) {
      painter.setPen(kCheckedFrame);
      painter.setBrush(kCheckedFill);
      painter.drawRoundedRect(line, 3, 3);
    } else if (hasFocus()) {
      painter.setPen(QPen(kCheckedFrame, 1, Qt::DotLine));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(line, 3, 3);
    }
    const bool hovered = underMouse();
    QFont lineFont = font();
    lineFont.setUnderline(hovered);
    painter.setFont(lineFont);
    painter.setPen(hovered ? kItemHover : kItemText);
    painter.setBrush(hovered ? kItemHover : kItemText);
    const qreal bulletY = line.center().y();
    // The bullet spans 5 to 9 pixels from the line's left edge, clear of the text that starts at
    // 14.
    painter.drawEllipse(QPointF(line.left() + kItemPadding + 2, bulletY), 2, 2);
    painter.drawText(line.adjusted(kItemIndent, 0, -kItemPadding, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  bool marked_ = false;
};

TaskPaneBarWidget::TaskPaneBarWidget(QWidget* parent)
    : QWidget(parent), header_(new HeaderButton(this)), itemPanel_(new QFrame(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(header_);
  layout->addWidget(itemPanel_);

  itemPanel_->setFrameStyle(QFrame::Box | QFrame::Plain);
  itemPanel_->setAutoFillBackground(true);
  // With automatic background filling the panel is painted in the Window colour, and a plain frame
  // is drawn in WindowText.
  QPalette panelColours = itemPanel_->palette();
  panelColours.setColor(QPalette::Window, kPanelFill);
  panelColours.setColor(QPalette::WindowText, kPanelBorder);
  itemPanel_->setPalette(panelColours);
  itemLayout_ = new QVBoxLayout(itemPanel_);
  itemLayout_->setContentsMargins(kItemPadding, kItemPadding, kItemPadding, kItemPadding);
  itemLayout_->setSpacing(1);
  // Matches the header, whose collapsed flag starts as true.
  itemPanel_->hide();

  connect(header_, &QAbstractButton::clicked, this, &TaskPaneBarWidget::HeaderClicked);
}

// Only the width is widened; the height stays the layout's, so a collapsed bar takes just the
// header's height.
QSize TaskPaneBarWidget::sizeHint() const {
  const QSize size = QWidget::sizeHint();
  return {std::max(size.width(), ExpandedWidth()), size.height()};
}

QSize TaskPaneBarWidget::minimumSizeHint() const {
  const QSize size = QWidget::minimumSizeHint();
  return {std::max(size.width(), ExpandedWidth()), size.height()};
}

// Measures the lines directly, because a layout leaves a hidden panel out of its hint. Lines
// hidden by SetItems() count too, so showing one does not widen the bar. With a widest line of 84
// and a frame of 1 the result is 84 + 5 + 5 + 2 = 96.
int TaskPaneBarWidget::ExpandedWidth() const {
  const QMargins margins = itemLayout_->contentsMargins();
  int widest = 0;
  for (const ItemButton* line : items_) widest = std::max(widest, line->sizeHint().width());
  return widest + margins.left() + margins.right() + 2 * itemPanel_->frameWidth();
}

void TaskPaneBarWidget::SetCaption(const QString& caption) {
  header_->setText(caption);
  header_->updateGeometry();
}

void TaskPaneBarWidget::SetItems(const std::vector<ItemState>& items) {
  // A bar's items are fixed: the lines are made on the first call and then refreshed.
  if (items_.empty()) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto* line = new ItemButton(itemPanel_);
      // The captured position is the index reported, so items must keep their order between calls.
      // A hidden item keeps its index: with item 1 hidden, the line after it still reports 2. The
      // panel owns the lines as their parent; items_ only points to them.
      connect(line, &QAbstractButton::clicked, this, [this, i] { emit ItemClicked(static_cast<int>(i)); });
      itemLayout_->addWidget(line);
      items_.push_back(line);
    }
  }
  // Stops at the shorter of the two: surplus states are ignored, and lines without a state keep
  // their last one.
  for (std::size_t i = 0; i < items_.size() && i < items.size(); ++i) {
    items_[i]->setText(items[i].caption);
    items_[i]->SetMarked(items[i].checked);
    // In a collapsed bar this only records the choice; the line appears once the panel is shown.
    items_[i]->setVisible(items[i].visible);
    items_[i]->updateGeometry();
  }
}

// The header's flag and the panel's visibility are set together here, so the chevrons agree with
// what is shown.
void TaskPaneBarWidget::SetCollapsed(bool collapsed) {
  header_->SetCollapsed(collapsed);
  itemPanel_->setVisible(!collapsed);
}

QString TaskPaneBarWidget::Caption() const { return header_->text(); }

bool TaskPaneBarWidget::Collapsed() const { return header_->Collapsed(); }

QAbstractButton* TaskPaneBarWidget::Header() const { return header_; }

// An index out of range throws std::out_of_range; a negative one does too, since the cast turns it
// into a huge value.
QAbstractButton* TaskPaneBarWidget::Item(int index) const { return items_.at(static_cast<std::size_t>(index)); }

// Reads the mark set by SetItems(), not the button's isChecked(), which this widget leaves unused.
bool TaskPaneBarWidget::ItemChecked(int index) const { return items_.at(static_cast<std::size_t>(index))->Marked(); }

}  // namespace gui
