#pragma once

#include <string>

namespace platform::linux_backend {

// "KS.ini" in the executable's folder when that file exists or the folder takes new
// files, as on Windows; otherwise configHome/kestrune/KS.ini, so that a program
// installed in a system folder (/usr/bin) still keeps its options.
std::string SettingsFilePath(const std::string& executablePath, const std::string& configHome);

}  // namespace platform::linux_backend
