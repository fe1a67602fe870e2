#pragma once

#include <string_view>

namespace platform::linux_backend {

// Starting maps far more of the libraries than running needs: the dynamic linker reads
// their symbol tables and relocations, start-up code runs once, and each fault maps
// the pages around it too. This unmaps, from the process's own page tables, every page
// of the read-only mappings of files whose pages are all still the file's own (none
// copied on write): the pages stay in the page cache, and those that running needs
// again come back from there on their next use. Mappings that hold copied pages (the
// relocated tables) and writable ones are left as they are. Returns the number of
// mappings released, or -1 when the process's map cannot be read.
int ReleaseStartupPages(std::string_view smapsPath = "/proc/self/smaps");

}  // namespace platform::linux_backend
