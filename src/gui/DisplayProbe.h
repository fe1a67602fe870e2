#pragma once

#include <optional>
#include <string>

namespace gui {

// Opens and closes the display that the GUI would use, before any of Qt is made: Qt
// aborts the process when it cannot open its display. Gives why it cannot be used, or
// nothing when it can. May pick Qt's platform (QT_QPA_PLATFORM) for the display found.
std::optional<std::string> DisplayUnusableReason();

}  // namespace gui
