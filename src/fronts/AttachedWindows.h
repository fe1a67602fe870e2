#pragma once

// The service's three windows as an attached window shows them: copies of TMainForm,
// THID and TTool over services that do nothing, their timers stopped, whose controls
// take the service's state and send the user's actions back, so that every handler
// runs in the service. What acts in the user's session stays here: the vendor's links
// and the contact texts on the clipboard, the save of the reset records (written as the
// window's user, from the list the service sent), the tray's close, and the questions
// and message boxes of the service's handlers. The views bind to the copies as they do
// to a program's own windows. Plain C++: the views and the socket are the caller's.

#include <functional>
#include <memory>
#include <string>

#include "forms/Forms.h"
#include "fronts/FrontWire.h"
#include "platform/Desktop.h"
#include "platform/TextFiles.h"
#include "platform/UserMessages.h"
#include "platform/WindowLanguage.h"

namespace fronts {

class AttachedWindows {
 public:
  // Where the user's actions go: a frame for the service.
  using SendFrame = std::function<void(std::string frame)>;
  // The tray's close: the window's own way out.
  using CloseWindow = std::function<void()>;

  // The window's own messages (its dialogs), desktop (links, clipboard), text files and
  // language (the records it saves, as its list shows them).
  AttachedWindows(SendFrame send, CloseWindow close, platform::UserMessages& messages, platform::Desktop& desktop,
                  platform::TextFiles& textFiles, const platform::WindowLanguage& language);
  ~AttachedWindows();
  AttachedWindows(const AttachedWindows&) = delete;
  AttachedWindows& operator=(const AttachedWindows&) = delete;

  Forms& Windows();
  // One message from the service; false for one a service does not send.
  bool Apply(const Message& message);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace fronts
