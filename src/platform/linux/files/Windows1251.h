#pragma once

// The single-byte Windows-1251 code page of the files the program shares with its
// Windows counterpart, converted to and from the UTF-8 texts it keeps in memory.

#include <string>
#include <string_view>

namespace platform::linux_backend {

// The byte 0x98, which the code page leaves unassigned, becomes U+FFFD.
std::string Utf8FromWindows1251(std::string_view bytes);

// A character the code page lacks, or a byte that is not valid UTF-8, becomes '?'.
std::string Windows1251FromUtf8(std::string_view text);

}  // namespace platform::linux_backend
