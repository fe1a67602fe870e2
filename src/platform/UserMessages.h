#pragma once

#include <optional>
#include <string>

namespace platform {

// What the save-file dialog starts with. One filter: its description and its mask.
struct SaveFileDialog {
  std::string fileName;
  std::string filterDescription;
  std::string filterMask;
  bool operator==(const SaveFileDialog&) const = default;
};

// Messages the program shows to the user: message boxes with the GUI, standard error
// without one. The dialogs are modal: the caller's handler waits for the answer while
// the event loop goes on with timers and devices, so whatever a handler tested before
// asking may have changed by the time the answer comes.
class UserMessages {
 public:
  virtual ~UserMessages() = default;
  virtual void Information(const std::string& caption, const std::string& text) = 0;
  // The top-level error display: an error nobody caught, after which the program goes on.
  virtual void Error(const std::string& text) = 0;
  // A confirmation with the question icon and the buttons Yes and No; true for Yes.
  // Without a display nobody can answer: the answer is No.
  virtual bool Question(const std::string& text) = 0;
  // The save-file dialog: the path the user chose, or nothing when they cancelled. It
  // adds no extension and does not ask before a file is replaced.
  virtual std::optional<std::string> SaveFileName(const SaveFileDialog& dialog) = 0;
};

}  // namespace platform
