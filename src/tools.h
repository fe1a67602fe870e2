#pragma once

// The reboot countdown window.

#include "Forms.h"
#include "ProgramState.h"
#include "Services.h"
#include "controls/Controls.h"

class TTool : public controls::Form {
 public:
  TTool(Forms& forms, Services& services, ProgramState& state);

  controls::Window Tool{this, "Tool", "Замечено  отключение видеоадаптеров"};
  controls::StaticText StaticText2{this, "StaticText2", "Задействован KS в процесс перезагрузки ПК"};
  controls::StaticText StaticText1{this, "StaticText1"};
  controls::ProgressBar ProgressBar1{this, "ProgressBar1"};
  controls::Button BitBtn1{this, "BitBtn1", "Cancel"};
  // Runs from the window's creation on, also while the window is hidden.
  controls::Timer Timer1{this, "Timer1", 500};
  controls::TreeView DeviceTreeView{this, "DeviceTreeView"};

  void BitBtn1Click();

 private:
  base::Subscription timer1Drive_;
};
