#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace fakes {

// Reads exactly size bytes from a blocking descriptor, as a fake server reads a request
// whose length it knows; false at the end of the stream or an error first.
inline bool ReadAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t count = read(fd, bytes + done, size - done);
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace fakes
