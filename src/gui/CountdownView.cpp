#include "gui/CountdownView.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gui/Pictures.h"
#include "forms/tools.h"

namespace gui {
namespace {

constexpr QSize kClientArea(416, 132);

}  // namespace

CountdownView::CountdownView(TTool& form)
    : window_(std::make_unique<ModelWindow>(
          form.Tool, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)) {
  auto* layout = new QVBoxLayout(window_.get());
  // The order of this list is the order on screen: StaticText2 stands above StaticText1.
  for (controls::StaticText* text : {&form.StaticText2, &form.StaticText1}) {
    auto* label = binder_.StaticText(*text, Binder::Border::None, window_.get());
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
  }
  layout->addWidget(binder_.ProgressBar(form.ProgressBar1, window_.get()));
  auto* cancel = binder_.Button(form.BitBtn1, window_.get());
  cancel->setIcon(pictures::CancelGlyph());
  // Esc is the Cancel button's key, as in any dialog.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window_.get());
  // The window is the context object, so the connection ends with it; the form is held by
  // reference and must live until then.
  QObject::connect(escape, &QShortcut::activated, window_.get(), [&form] { form.BitBtn1.UserClick(); });
  layout->addWidget(cancel, 0, Qt::AlignHCenter);
  layout->addWidget(binder_.TreeView(form.DeviceTreeView, window_.get()));
  layout->addStretch(1);

  window_->setFixedSize(kClientArea);
  window_->SetCentredOnShow(true);
  window_->Bind(binder_);
}

CountdownView::~CountdownView() = default;

}  // namespace gui
