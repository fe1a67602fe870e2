#pragma once

#include <sys/fsuid.h>
#include <unistd.h>

#include <string>

// Root passes every permission check, so a mode that should refuse a write refuses
// nothing to it. For as long as this lives, this thread's file accesses are checked
// as the unprivileged "nobody" instead (only the file-system user ID changes, and with
// it the override capabilities). A folder given here is handed to nobody first, so
// that what the test then makes in it is nobody's and its modes bind. Not root:
// nothing changes.
class AccessAsNobody {
 public:
  static constexpr uid_t kNobody = 65534;
  static constexpr gid_t kNogroup = 65534;

  explicit AccessAsNobody(const std::string& folder = {}) : wasRoot_(geteuid() == 0) {
    if (!wasRoot_) return;
    if (!folder.empty() && chown(folder.c_str(), kNobody, kNogroup) != 0) return;
    setfsuid(kNobody);
    active_ = setfsuid(static_cast<uid_t>(-1)) == kNobody;
  }
  ~AccessAsNobody() {
    if (wasRoot_) setfsuid(0);
  }
  AccessAsNobody(const AccessAsNobody&) = delete;
  AccessAsNobody& operator=(const AccessAsNobody&) = delete;

  // False when permissions cannot be made to bind (root without CAP_SETUID or CAP_CHOWN).
  bool Binds() const { return !wasRoot_ || active_; }

 private:
  bool wasRoot_;
  bool active_ = false;
};
