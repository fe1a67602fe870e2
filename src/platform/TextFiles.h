#pragma once

#include <functional>
#include <optional>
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

// How far a save had come when its caller went on.
enum class SaveProgress {
  kSaved,
  // The disk (or the mount) has not answered in time; the outcome comes later.
  kUnderWay,
};

// Text files the user asks for, in the single-byte code page of the program's Windows
// counterpart (Windows-1251), so that the files read the same on either system.
class TextFiles {
 public:
  // A save's outcome when it comes after its caller went on: nothing when it was saved,
  // otherwise the message of its TextFileError.
  using Finished = std::function<void(const std::optional<std::string>& error)>;

  virtual ~TextFiles() = default;
  // Writes the lines (UTF-8 here) as the whole file, each followed by CR LF, replacing
  // any file of that name. Throws TextFileError when the file cannot be created or
  // written. The caller waits a short while at most: past it the save goes on, and
  // finished gets its outcome on the loop's thread when it comes (unless this object is
  // gone by then).
  virtual SaveProgress WriteLines(const std::string& path, const std::vector<std::string>& lines,
                                  Finished finished) = 0;
};

}  // namespace platform
