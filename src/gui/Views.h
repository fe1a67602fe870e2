#pragma once

#include <memory>

#include "forms/Forms.h"

namespace gui {

class MainWindowView;
class ChooserView;
class CountdownView;

// The Qt Widgets views of the three windows and the tray icon, made once the windows
// exist and kept for the run. Without them the windows run just the same, unseen.
class Views {
 public:
  explicit Views(Forms& forms);
  ~Views();
  Views(const Views&) = delete;
  Views& operator=(const Views&) = delete;

  MainWindowView& MainWindow() { return *main_; }
  ChooserView& Chooser() { return *chooser_; }
  CountdownView& Countdown() { return *countdown_; }

 private:
  std::unique_ptr<MainWindowView> main_;
  std::unique_ptr<ChooserView> chooser_;
  std::unique_ptr<CountdownView> countdown_;
};

}  // namespace gui
