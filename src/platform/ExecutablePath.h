#pragma once

#include <string>

namespace platform {

class ExecutablePath {
 public:
  virtual ~ExecutablePath() = default;
  // The running executable's full path, links resolved; empty when it cannot be found.
  virtual std::string Path() const = 0;
};

}  // namespace platform
