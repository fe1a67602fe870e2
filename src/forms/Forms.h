#pragma once

// The program's three windows, created once at start and reached through one
// reference each for the whole run.

class TMainForm;
class THID;
class TTool;

struct Forms {
  TMainForm* MainForm = nullptr;
  THID* HID = nullptr;
  TTool* Tool = nullptr;
};
