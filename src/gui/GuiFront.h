#pragma once

namespace gui {

// The GUI front: the program's windows shown with Qt Widgets and a tray icon, the
// program's loop turned by Qt's. The display must have been found usable first. Gives
// the exit code.
int RunGui(const char* programName);

}  // namespace gui
