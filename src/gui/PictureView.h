#pragma once

#include <QSvgRenderer>
#include <QWidget>

namespace gui {

// Draws one of the program's SVG pictures at its own size, or scaled down keeping its
// proportions, centred in the widget.
class PictureView : public QWidget {
  Q_OBJECT

 public:
  PictureView(const QByteArray& svg, QWidget* parent);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void DoubleClicked();
  void MenuRequested(const QPoint& globalPosition);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QSvgRenderer renderer_;
};

}  // namespace gui
