#pragma once

// The user's private folder for the program's runtime files: the single-instance lock,
// and the control socket beside it. Another local user must neither hold nor plant
// anything there, so the folder is the user's own, mode 0700, never a link.

#include <string>
#include <vector>

#include "platform/linux/files/Files.h"

namespace platform::linux_backend {

// Where the folder may be, in the order tried: "kestrune" in $XDG_RUNTIME_DIR when that
// is a private folder of the user's, else "kestrune-<uid>" in /tmp; then the same name
// with ".1", taken when another user holds the first (a name in /tmp is predictable).
std::vector<std::string> PrivateFolderCandidates();

// Opens path as a private folder of the user's: a folder owned by this user, mode 0700
// (a wider mode of the user's own folder is narrowed), reached without a link. When
// make is set, a missing folder is made and a link or file of the user's in its place
// is replaced. Gives the open folder, or no descriptor (-1) when path is missing or
// holds something not to be used (what another user owns is never obeyed; that is
// logged).
FileDescriptor OpenPrivateFolder(const std::string& path, bool make);

// The first candidate that is, or can be made, a private folder; empty when none.
std::string PrivateRuntimeFolder();

}  // namespace platform::linux_backend
