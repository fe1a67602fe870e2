#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// A text file that could not be created or written; the message names the file and
// the system's reason.
class TextFileError : public std::runtime_error {
 public:
  TextFileError(const std::string& path, const std::string& reason)
      : std::runtime_error("Cannot create file \"" + path + "\": " + reason) {}
};

// Text files the user asks for, in the single-byte code page of the program's Windows
// counterpart (Windows-1251), so that the files read the same on either system.
class TextFiles {
 public:
  virtual ~TextFiles() = default;
  // Writes the lines (UTF-8 here) as the whole file, each followed by CR LF, replacing
  // any file of that name. Throws TextFileError when the file cannot be created or
  // written.
  virtual void WriteLines(const std::string& path, const std::vector<std::string>& lines) = 0;
};

}  // namespace platform
