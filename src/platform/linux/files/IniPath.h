#pragma once

#include <string>

namespace platform::linux_backend {

// "KS.ini" in the executable's folder when that file exists, or when the folder takes
// new files and is no system folder, as on Windows; otherwise
// configHome/kestrune/KS.ini, so that a program installed in /usr/bin or /opt still
// keeps its options (and root, who may write anywhere, puts nothing among the system's
// own files). A file beside the executable that another user owns (or a link of another
// user's there) is passed over for the configuration folder, and passedOver, when
// given, says which and why.
std::string SettingsFilePath(const std::string& executablePath, const std::string& configHome,
                             std::string* passedOver = nullptr);

// True for /usr, /bin, /sbin, /opt and every folder under them: they take no new
// settings file.
bool IsSystemFolder(const std::string& folder);

}  // namespace platform::linux_backend
