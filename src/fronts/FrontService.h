#pragma once

// The service's side of its attached windows: every control of its three windows is
// shown to each front, whole on attach and then as it changes, and the user's actions a
// front sends run on the service's own controls, so that every handler runs here, once.
// Nothing here waits on a front: frames are handed to the connections, which queue them
// and drop a front that does not take them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/Subscription.h"
#include "controls/ControlState.h"
#include "fronts/FrontAnswers.h"
#include "fronts/FrontWire.h"

namespace fronts {

using FrontId = std::uint64_t;

// Where the frames to the fronts go.
class FrontConnections {
 public:
  virtual ~FrontConnections() = default;
  // Queues the frame for the front; never waits.
  virtual void Send(FrontId front, std::string frame) = 0;
  // Ends the front's connection; the log says why.
  virtual void Drop(FrontId front, const std::string& why) = 0;
};

struct NamedWindow {
  std::string name;  // the window control's name: "MainForm", "HID", "Tool"
  controls::Form* form;
};

class FrontService {
 public:
  // Actions a front handles itself (the tray's close ends the window alone): never run
  // here.
  using FrontsOwn = std::function<bool(const ControlPlace& place, const controls::UserAction& action)>;

  // The handlers' messages go through answers while they run a front's action.
  FrontService(std::vector<NamedWindow> windows, FrontConnections& connections, FrontsOwn frontsOwn,
               FrontAnswers& answers);

  // A front connected: its hello, the whole state and StateComplete go to it now.
  void Attached(FrontId front);
  // One frame's body from the front. The first must be a hello of this wire's version;
  // then only the user's actions. Anything else drops the front.
  void Received(FrontId front, std::string_view body);
  void Detached(FrontId front);

  std::size_t Fronts() const { return fronts_.size(); }

 private:
  struct Front {
    bool greeted = false;
  };
  // What the fronts were last told of a list, apart from its items.
  struct SentList {
    std::uint64_t revision = 0;
    controls::ControlState rest;
  };

  void Observe(const std::string& window, controls::Control& control);
  void Changed(const std::string& window, controls::Control& control);
  // The frame that tells what changed in the list since the fronts last heard of it.
  std::string ListChange(const ControlPlace& place, const controls::ItemList& list);
  std::string WholeState(const ControlPlace& place, const controls::Control& control);
  void SendToAll(const std::string& frame);
  void Act(FrontId front, const UserActionMessage& message);

  std::vector<NamedWindow> windows_;
  FrontConnections& connections_;
  FrontsOwn frontsOwn_;
  FrontAnswers& answers_;
  std::map<FrontId, Front> fronts_;
  std::map<const controls::ItemList*, SentList> sentLists_;
  std::vector<base::Subscription> observations_;
};

}  // namespace fronts
