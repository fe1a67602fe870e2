#pragma once

#include <memory>

#include "gui/Binder.h"
#include "gui/ModelWindow.h"
#include "gui/TrayView.h"

class TMainForm;
class QBoxLayout;
class QWidget;

namespace gui {

// The main window: the task-pane bars on the left, the page list over the picture
// area to their right, the list strip along the bottom, and the status line under it.
class MainWindowView {
 public:
  explicit MainWindowView(TMainForm& form);
  ~MainWindowView();
  MainWindowView(const MainWindowView&) = delete;
  MainWindowView& operator=(const MainWindowView&) = delete;

  ModelWindow& Window() { return *window_; }

 private:
  QWidget* BarColumn(QWidget* parent);
  QWidget* PictureArea(QWidget* parent);
  QWidget* PageList(QWidget* parent);
  void StatisticsPage(QWidget* page);
  void DeviceSettingsPage(QWidget* page);
  void PingPage(QWidget* page);
  void VideoAdapterPage(QWidget* page);
  void ProgramSettingsPage(QWidget* page);
  // A page's title and the separator under it.
  void PageTitle(QBoxLayout* layout, controls::StaticText& title, controls::Container& separator, QWidget* page);

  TMainForm& form_;
  // The window owns every widget; the bindings, declared after it, end before them.
  std::unique_ptr<ModelWindow> window_;
  Binder binder_;
  std::unique_ptr<TrayView> tray_;
};

}  // namespace gui
