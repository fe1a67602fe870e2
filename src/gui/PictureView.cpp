/*
 * Paints an SVG through a renderer loaded once at construction, whose default size also guides the
 * layout, and turns mouse events into signals.
 */
#include "gui/PictureView.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

namespace gui {

PictureView::PictureView(const QByteArray& svg, QWidget* parent) : QWidget(parent), renderer_(svg) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize PictureView::sizeHint() const { return renderer_.defaultSize(); }

QSize PictureView::minimumSizeHint() const { return renderer_.defaultSize(); }

void PictureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QSizeF size = renderer_.defaultSize();
  // The bound never exceeds the picture's own size, so it is not enlarged: a 200 by 100 picture in
  // a 100 by 100 widget is drawn 100 by 50.
  size.scale(QSizeF(this->size()).boundedTo(size), Qt::KeepAspectRatio);
  QRectF target(QPointF(0, 0), size);
  target.moveCenter(QRectF(rect()).center());
  renderer_.render(&painter, target);
}

void PictureView::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  emit DoubleClicked();
}

void PictureView::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  emit MenuRequested(event->globalPos());
}

}  // namespace gui
