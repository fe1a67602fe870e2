#pragma once

#include <string>

namespace gui {

// Qt's own messages go to the program's log, one line each at their level (Qt's debug
// messages are dropped): Qt would write them to standard error itself, from the GUI
// thread, and a standard error nobody reads would hold that thread and the loop it
// turns. Installed before anything of Qt is made.
void LogToolkitMessages();

// Qt tells of a display it cannot open (an X server that went away after the probe)
// with a fatal message while the application object is made, and then aborts. Between
// these two calls such a message calls instead, with the message as one line; it must
// not return. Before and after, a fatal message is logged as an error before Qt aborts.
using ToolkitStartFailure = void (*)(const std::string& message);
void BeginToolkitStart(ToolkitStartFailure whenItFails);
void EndToolkitStart();

}  // namespace gui
