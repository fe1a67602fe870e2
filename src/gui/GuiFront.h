#pragma once

#include "gui/ToolkitMessages.h"

struct ProgramOptions;

namespace gui {

// The GUI front: the program's windows shown with Qt Widgets and a tray icon, the
// program's loop turned by Qt's. The display must have been found usable first, and the
// signals prepared (PrepareSignals). Should Qt still fail to open the display, it calls
// becomeHeadless, which does not return. Where the system service runs, the window
// attaches to it, unless ownCore. Gives the exit code.
int RunGui(const char* programName, bool ownCore, ToolkitStartFailure becomeHeadless, const ProgramOptions& options);

// The application object as the GUI front sets it up: named "Kestrune", with no display
// name (Qt would add " — Kestrune" to every window's title, which must be its caption
// alone), and living on with no window shown, since the program lives in the tray.
void ConfigureApplication();

}  // namespace gui
