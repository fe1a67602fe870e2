#include "gui/ChooserView.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "forms/Updated.h"

namespace gui {
namespace {

constexpr QSize kClientArea(305, 316);

}  // namespace

ChooserView::ChooserView(THID& form)
    : window_(std::make_unique<ModelWindow>(
          form.HID, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)) {
  auto* layout = new QVBoxLayout(window_.get());
  auto* title = binder_.StaticText(form.StaticText1, Binder::Border::None, window_.get());
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  title->setWordWrap(true);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);

  auto* devices = binder_.ListBox(form.DevListBox, window_.get());
  devices->setCursor(Qt::PointingHandCursor);
  layout->addWidget(devices, 1);

  auto* ok = binder_.Button(form.Button1, window_.get());
  ok->setDefault(true);
  layout->addWidget(ok, 0, Qt::AlignRight);

  window_->setFixedSize(kClientArea);
  window_->Bind(binder_);
}

// Members go in reverse order: binder_ with its subscriptions first, then window_ with the
// widgets.
ChooserView::~ChooserView() = default;

}  // namespace gui
