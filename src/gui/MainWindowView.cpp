/*
 * Builds the main window's widget tree in the constructor, taking the widget for each control
 * model of the form from the binder and placing it in Qt layouts. The outer grid has three rows:
 * the bar column beside the page area, then the list strip, then the status line, the lower two
 * spanning both columns. PageList hands each page widget to the function that fills it. The tray
 * view, the minimum-size spacer and the minimise connection follow the contents, and binding the
 * window to its model comes last.
 */
#include "gui/MainWindowView.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTreeWidget>
#include <utility>

#include "forms/DevReader.h"
#include "gui/PictureView.h"
#include "gui/Pictures.h"
#include "gui/TaskPaneBarWidget.h"

namespace gui {
namespace {

constexpr int kMinimumWidth = 450;
constexpr int kMinimumHeight = 500;
// Serves both as the margin around the bars and as the gap between them, so the nested container's
// bars stand in step with the first one.
constexpr int kBarColumnSpacing = 10;
constexpr int kHistoryStripLines = 2;
const QColor kBarColumnBackground(0x8d, 0xa6, 0xd9);

// The layout is installed on the parent by its constructor, so the parent must not have one yet.
// Margins are zeroed because columns nest, and the insets would otherwise add up.
QVBoxLayout* Column(QWidget* parent) {
  auto* layout = new QVBoxLayout(parent);
  layout->setContentsMargins(0, 0, 0, 0);
  return layout;
}

// The titles of the pages stand out from the controls below them.
void MakeTitle(QLabel* label) {
  // The size is relative to the label's present font: 10 points become 11.5.
  QFont font = label->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.15);
  label->setFont(font);
}

// Keeps the bar column as wide as its widest bar, with room for the scroll bar when
// the bars are taller than the window: the scroll box scrolls up and down only, and a
// header whose caption grows at run time must not be cut off.
class ColumnWidthKeeper : public QObject {
 public:
  // Being a child of the content, the keeper is deleted with it and nobody has to hold a pointer.
  // The first width is set at once, without waiting for a layout event.
  ColumnWidthKeeper(QWidget* content, QWidget* column, int scrollBarWidth)
      : QObject(content), content_(content), column_(column), scrollBarWidth_(scrollBarWidth) {
    content->installEventFilter(this);
    Apply();
  }

  // Qt posts LayoutRequest to the content when something in its layout changes its size hint.
  // Returning false passes the event on, as the content still has to redo its own layout.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) Apply();
    return false;
  }

 private:
  // Content that asks for 200 pixels with a scroll bar of 14 gives a column of 214. The width is
  // set on the outer column and not on the watched content.
  void Apply() { column_->setFixedWidth(content_->sizeHint().width() + scrollBarWidth_); }

  QWidget* content_;
  QWidget* column_;
  int scrollBarWidth_;
};

}  // namespace

// CustomizeWindowHint switches off Qt's default title bar set, so just the hints listed apply and
// there is no maximise button. The close button is only a starting state: ModelWindow::Refresh
// adds or removes it as the model says.
MainWindowView::MainWindowView(TMainForm& form)
    : form_(form),
      window_(std::make_unique<ModelWindow>(form.MainForm, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                               Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                                               Qt::WindowCloseButtonHint)) {
  // The contact pictures open these menus; the tray's own menu is the tray view's.
  for (controls::PopupMenu* menu : {&form.PopupMenu1, &form.PopupMenu2, &form.PopupMenu3, &form.PopupMenu4}) {
    binder_.PopupMenu(*menu, window_.get());
  }

  auto* layout = new QGridLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(BarColumn(window_.get()), 0, 0);

  // The page list lies over the lower part of the picture area; the header picture
  // stays in view above it.
  auto* right = new QWidget(window_.get());
  auto* rightLayout = new QGridLayout(right);
  rightLayout->setContentsMargins(10, 10, 10, 6);
  rightLayout->setVerticalSpacing(8);
  auto* header = binder_.Image(form.Image1, right);
  rightLayout->addWidget(header, 0, 0, Qt::AlignHCenter);
  // The picture area and the page list share one grid cell. Qt stacks a later sibling above an
  // earlier one, so the picture area must be made first or it would cover the pages.
  rightLayout->addWidget(PictureArea(right), 1, 0);
  rightLayout->addWidget(PageList(right), 1, 0);
  rightLayout->addWidget(binder_.Line(form.JvGroupHeader1, right), 2, 0);
  // Spare height goes to the shared cell, and below, spare width goes to this right side, while
  // the bar column keeps its fixed width.
  rightLayout->setRowStretch(1, 1);
  layout->addWidget(right, 0, 1);
  layout->setColumnStretch(1, 1);

  auto* strip = new QWidget(window_.get());
  auto* stripLayout = new QHBoxLayout(strip);
  stripLayout->setContentsMargins(6, 0, 6, 6);
  auto* history = binder_.ListBox(form.HistoryList, strip);
  // Two lines of text, the frame above and below, and 4 pixels to spare: a 16-pixel line with a
  // 1-pixel frame gives 32 + 2 + 4 = 38.
  history->setFixedHeight(history->fontMetrics().height() * kHistoryStripLines + 2 * history->frameWidth() + 4);
  stripLayout->addWidget(history);
  stripLayout->addWidget(binder_.ListBox(form.HistoryListBox, strip));
  auto* info = binder_.Button(form.InfoBtn, strip);
  info->setFlat(true);
  stripLayout->addWidget(info);
  layout->addWidget(strip, 1, 0, 1, 2);
  auto* status = binder_.StaticText(form.WatchdogFeedingText, Binder::Border::None, window_.get());
  status->setContentsMargins(6, 0, 6, 6);
  layout->addWidget(status, 2, 0, 1, 2);

  tray_ = std::make_unique<TrayView>(form, window_.get());

  // A floor under everything: the window is never smaller than 450 by 500, nor than
  // its contents need (an explicit minimum size would override the latter).
  layout->addItem(new QSpacerItem(kMinimumWidth, kMinimumHeight), 0, 0, 2, 2);
  // Runs after the spacer is in, so that the floor counts in the first size. The spacer covers
  // rows 0 and 1, so the status line's height comes on top of the 500.
  window_->adjustSize();
  // Minimising puts the program in the tray, as the tray component does by itself
  // (where the desktop has no tray, the window stays minimised on the taskbar).
  QObject::connect(window_.get(), &ModelWindow::Minimised, window_.get(),
                   [&form] { form.JvTrayIcon1.HideApplication(); });
  // From its first refresh the window can be shown by its model, so the contents, the size and the
  // minimise connection must be in place before this.
  window_->Bind(binder_);
}

// Members end in reverse order of declaration, so the tray view, which was given the window, goes
// first.
MainWindowView::~MainWindowView() = default;

QWidget* MainWindowView::BarColumn(QWidget* parent) {
  auto* column = binder_.Container(form_.cntWinXPBar, parent);
  auto* columnLayout = Column(column);

  auto* scroll = binder_.ScrollBox(form_.sbxWinXPBar, column);
  columnLayout->addWidget(scroll);

  auto* content = new QWidget(scroll);
  // A plain child widget lets its parent show through; without this the palette colour set below
  // would not be painted.
  content->setAutoFillBackground(true);
  QPalette background = content->palette();
  background.setColor(QPalette::Window, kBarColumnBackground);
  content->setPalette(background);
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(kBarColumnSpacing, kBarColumnSpacing, kBarColumnSpacing, kBarColumnSpacing);
  contentLayout->setSpacing(kBarColumnSpacing);
  contentLayout->addWidget(binder_.Bar(form_.dxWinXPBar1, content));

  auto* container = binder_.Container(form_.JvXPContainer1, content);
  auto* containerLayout = Column(container);
  containerLayout->setSpacing(kBarColumnSpacing);
  containerLayout->addWidget(binder_.Bar(form_.JvXPBar2, container));
  containerLayout->addWidget(binder_.Bar(form_.dxWinXPBar3, container));
  auto* structure = binder_.Bar(form_.dxWinXPBar4, container);
  containerLayout->addWidget(structure);
  // The tree goes inside the bar itself. This relies on the bar widget already having a layout,
  // since layout() is null on a widget without one.
  structure->layout()->addWidget(binder_.TreeView(form_.tvSelfView, structure));
  containerLayout->addWidget(binder_.Bar(form_.JvXPBar1, container));
  contentLayout->addWidget(container);
  contentLayout->addStretch(1);
  // The content is handed over once its layout is set, as Qt's scroll area requires; the scroll
  // area then owns it.
  scroll->setWidget(content);

  // Made after the bars are in, so that its first width counts them. The scroll bar's width is
  // reserved even while no scroll bar shows.
  new ColumnWidthKeeper(content, column, scroll->verticalScrollBar()->sizeHint().width());
  return column;
}

QWidget* MainWindowView::PictureArea(QWidget* parent) {
  auto* area = new QWidget(parent);
  auto* layout = new QGridLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);

  const auto clickable = [this, area](controls::Image& image) {
    auto* picture = binder_.Image(image, area);
    picture->setCursor(Qt::PointingHandCursor);
    return picture;
  };
  layout->addWidget(clickable(form_.Image3), 0, 0, 1, 2, Qt::AlignHCenter);
  layout->addWidget(clickable(form_.Image8), 1, 0, Qt::AlignRight);
  layout->addWidget(clickable(form_.Image2), 1, 1, Qt::AlignCenter);
  layout->addWidget(binder_.Line(form_.Bevel7, area), 2, 0, 1, 2);

  // The contacts get a row layout of their own, so their widths do not shape the grid's two
  // columns; the stretches at both ends centre them.
  auto* contacts = new QHBoxLayout;
  contacts->setSpacing(8);
  contacts->addStretch(1);
  for (controls::Image* contact : {&form_.Image4, &form_.Image5, &form_.Image6, &form_.Image7}) {
    contacts->addWidget(clickable(*contact));
  }
  contacts->addStretch(1);
  layout->addLayout(contacts, 3, 0, 1, 2);
  // Row 4 is empty and takes the spare height, which keeps the pictures together at the top.
  layout->setRowStretch(4, 1);
  return area;
}

// The pages are bound and filled first, then the list that holds them. No page is put in a layout
// here.
QWidget* MainWindowView::PageList(QWidget* parent) {
  StatisticsPage(binder_.Page(form_.pgStatisticKS, parent));
  DeviceSettingsPage(binder_.Page(form_.pgSettings_KS, parent));
  PingPage(binder_.Page(form_.pgPing_Prog, parent));
  VideoAdapterPage(binder_.Page(form_.pgVideoAdapter_Prog, parent));
  ProgramSettingsPage(binder_.Page(form_.pgSettings_Prog, parent));
  auto* firstHelp = binder_.Page(form_.pgHelpPage1, parent);
  auto* details = binder_.Container(form_.cntDetails, firstHelp);
  Column(firstHelp)->addWidget(details);
  Column(details)->addWidget(binder_.Memo(form_.Memo1, details));
  for (auto [page, memo] : {std::pair{&form_.pgHelpPage2, &form_.Memo2}, std::pair{&form_.pgHelpPage3, &form_.Memo3}}) {
    auto* pageWidget = binder_.Page(*page, parent);
    Column(pageWidget)->addWidget(binder_.Memo(*memo, pageWidget));
  }

  auto* pages = binder_.PageList(form_.JvPageList1, parent);
  // It covers the pictures, so it is opaque; and it keeps its place while hidden, so
  // the window does not jump in size when a bar opens it.
  pages->setAutoFillBackground(true);
  // sizePolicy() returns a copy, so the changed policy has to be set back.
  QSizePolicy policy = pages->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  pages->setSizePolicy(policy);
  return pages;
}

// Shared by the statistics, settings, ping and adapter pages; the help pages have no title.
void MainWindowView::PageTitle(QBoxLayout* layout, controls::StaticText& title, controls::Container& separator,
                               QWidget* page) {
  auto* label = binder_.StaticText(title, Binder::Border::Framed, page);
  MakeTitle(label);
  layout->addWidget(label);
  layout->addWidget(binder_.Line(separator, page));
}

void MainWindowView::StatisticsPage(QWidget* page) {
  auto* layout = Column(page);
  PageTitle(layout, form_.JvStaticText1, form_.Bevel1, page);
  layout->addWidget(binder_.ListBox(form_.TimeListBox, page), 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(binder_.Button(form_.BitBtn3, page));
  buttons->addWidget(binder_.Button(form_.BitBtn2, page));
  buttons->addStretch(1);
  layout->addLayout(buttons);
}

// The group boxes take plain layouts instead of Column, keeping the style's margins inside their
// frames. No control here is given a stretch, so the one at the end holds them at the top.
void MainWindowView::DeviceSettingsPage(QWidget* page) {
  auto* layout = Column(page);
  PageTitle(layout, form_.JvStaticText2, form_.Bevel2, page);
  auto* countdown = binder_.GroupBox(form_.GroupBox2, page);
  (new QVBoxLayout(countdown))->addWidget(binder_.ComboBox(form_.ComboBox2, countdown));
  layout->addWidget(countdown);
  layout->addWidget(binder_.CheckBox(form_.CheckBox3, page));
  auto* mode = binder_.GroupBox(form_.GroupBox1, page);
  (new QVBoxLayout(mode))->addWidget(binder_.ComboBox(form_.ComboBox5, mode));
  layout->addWidget(mode);
  layout->addStretch(1);
}

void MainWindowView::PingPage(QWidget* page) {
  auto* layout = Column(page);
  PageTitle(layout, form_.StaticText2, form_.Bevel3, page);
  auto* host = new QHBoxLayout;
  host->addWidget(binder_.Edit(form_.Edit1, page), 1);
  auto* add = binder_.Button(form_.BitBtn1, page);
  // The glyphs are set here on the widget, from the program's pictures, not from the form's button
  // model.
  add->setIcon(pictures::AddHostGlyph());
  host->addWidget(add);
  auto* remove = binder_.Button(form_.BitBtn4, page);
  remove->setIcon(pictures::RemoveHostGlyph());
  host->addWidget(remove);
  layout->addLayout(host);
  layout->addWidget(binder_.ComboBox(form_.ComboBox1, page));
  layout->addWidget(binder_.ListBox(form_.ListBox1, page), 1);
}

void MainWindowView::VideoAdapterPage(QWidget* page) {
  auto* layout = Column(page);
  PageTitle(layout, form_.StaticText6, form_.Bevel4, page);
  auto* tree = binder_.TreeView(form_.DeviceTreeView, page);
  // The tree alone has a stretch factor, so it takes the height the controls below it leave.
  layout->addWidget(tree, 1);
  layout->addWidget(binder_.StaticText(form_.StaticText1, Binder::Border::Framed, page));
  layout->addWidget(binder_.StaticText(form_.StaticText3, Binder::Border::Framed, page));
  auto* save = new QHBoxLayout;
  save->addWidget(binder_.Button(form_.BitBtn5, page));
  save->addStretch(1);
  layout->addLayout(save);
  layout->addWidget(binder_.Line(form_.Bevel5, page));
  layout->addWidget(binder_.StaticText(form_.StaticText4, Binder::Border::None, page));
  layout->addWidget(binder_.CheckBox(form_.JvXPCheckbox3, page));
  layout->addWidget(binder_.CheckBox(form_.JvXPCheckbox2, page));
  layout->addWidget(binder_.ComboBox(form_.ComboBox3, page));
}

void MainWindowView::ProgramSettingsPage(QWidget* page) {
  auto* layout = Column(page);
  PageTitle(layout, form_.JvStaticText3, form_.Bevel6, page);
  // The order of this list is the order on screen, which does not follow the numbers in the names.
  for (controls::CheckBox* box : {&form_.CheckBox2, &form_.CheckBox1, &form_.CheckBox5, &form_.JvXPCheckbox1,
                                  &form_.CheckBox7, &form_.CheckBox44}) {
    layout->addWidget(binder_.CheckBox(*box, page));
  }
  layout->addStretch(1);
}

}  // namespace gui
