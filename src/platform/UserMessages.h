#pragma once

#include <string>

namespace platform {

// Messages the program shows to the user: message boxes with the GUI, standard error
// without one.
class UserMessages {
 public:
  virtual ~UserMessages() = default;
  virtual void Information(const std::string& caption, const std::string& text) = 0;
  // The top-level error display: an error nobody caught, after which the program goes on.
  virtual void Error(const std::string& text) = 0;
};

}  // namespace platform
