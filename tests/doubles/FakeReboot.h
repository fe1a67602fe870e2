#pragma once

#include "platform/Reboot.h"

namespace fakes {

// A reboot request that restarts nothing: it counts the requests and gives the answer
// the test chose.
class FakeReboot : public platform::Reboot {
 public:
  bool Request() override {
    ++requests;
    return accepts;
  }

  bool accepts = true;
  int requests = 0;
};

}  // namespace fakes
