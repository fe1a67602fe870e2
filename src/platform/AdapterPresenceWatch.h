#pragma once

namespace platform {

// A look of its own at whether each display adapter is still there, for the change
// that brings no device notice: a GPU that falls off the bus stays listed and raises
// no uevent. When it sees one, it raises the same device notice as a uevent would.
// Off until switched on; the adapter watch switches it with its check box.
class AdapterPresenceWatch {
 public:
  virtual ~AdapterPresenceWatch() = default;
  virtual void SetEnabled(bool enabled) = 0;
};

}  // namespace platform
