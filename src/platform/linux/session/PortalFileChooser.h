#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <string>

#include "platform/UserMessages.h"
#include "platform/linux/loop/SdEventLoop.h"

namespace platform::linux_backend {

// The desktop's file chooser portal (org.freedesktop.portal.FileChooser) on the session
// bus: the dialog runs in the portal's process, so that a path the user types is looked
// at there, and a folder on a mount that stops answering holds that process, never the
// loop. Everything here is asynchronous on the loop: the connection, its handshake and
// the call; a bus that does not answer the call in time counts as no portal.
class PortalFileChooser {
 public:
  struct Answer {
    enum class Kind {
      kChosen,     // path holds the file
      kCancelled,  // the user closed the dialog
      kNoPortal,   // no session bus, no portal on it, or no answer in time: why says which
    };
    Kind kind = Kind::kNoPortal;
    std::string path;
    std::string why;
  };

  explicit PortalFileChooser(SdEventLoop& loop) : loop_(loop) {}
  // A dialog still open is closed.
  ~PortalFileChooser();
  PortalFileChooser(const PortalFileChooser&) = delete;
  PortalFileChooser& operator=(const PortalFileChooser&) = delete;

  // Opens the save dialog, with the start name and the one filter given; answer gets
  // what came of it, once, on the loop's thread (at once when nothing could be asked).
  // One dialog at a time: a new one abandons the one before, unanswered.
  void SaveFile(const SaveFileDialog& dialog, std::function<void(const Answer&)> answer);
  // The caller no longer waits: the dialog under way is closed, unanswered.
  void Abandon();

 private:
  static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int OnResponse(sd_bus_message* signal, void* userdata, sd_bus_error* error);
  void Finish(const Answer& answer);
  void Release();

  SdEventLoop& loop_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* call_ = nullptr;
  sd_bus_slot* responses_ = nullptr;
  std::string portal_;   // the portal's unique name, from its reply
  std::string request_;  // the request's object path, from its reply
  std::function<void(const Answer&)> answer_;
};

}  // namespace platform::linux_backend
