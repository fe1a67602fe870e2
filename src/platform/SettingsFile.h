#pragma once

#include <charconv>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// A write to the settings file that the system refused.
class SettingsWriteError : public std::runtime_error {
 public:
  explicit SettingsWriteError(const std::string& path) : std::runtime_error("Unable to write to " + path) {}
};

// One settings file opened on a path, for one batch of reads or one write. Section and
// key names are matched without regard to letter case. Texts are UTF-8 here, whatever
// the file holds.
class SettingsFile {
 public:
  virtual ~SettingsFile() = default;

  // The key's value, or defaultValue when the file, the section or the key is missing
  // or unreadable. A key that is present but empty gives the empty text.
  virtual std::string ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const = 0;

  // Creates the file or the section when missing and changes nothing but this key.
  // Throws SettingsWriteError when the system refuses the write.
  virtual void WriteString(const std::string& section, const std::string& key, const std::string& value) = 0;

  // Integers are decimal text; anything else reads as the default.
  int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const {
    const std::string text = ReadString(section, key, {});
    int value = 0;
    const char* end = text.data() + text.size();
    const char* digits = text.data();
    if (end - digits > 1 && digits[0] == '+' && digits[1] != '-') ++digits;
    const auto [stop, error] = std::from_chars(digits, end, value);
    return text.empty() || error != std::errc() || stop != end ? defaultValue : value;
  }
  void WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
  }

  // A boolean is stored as the integer 1 or 0; any integer but 0 reads as true.
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
  }
  void WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteInteger(section, key, value ? 1 : 0);
  }
};

// Where the program's settings file is kept, and how to open one.
class SettingsFiles {
 public:
  virtual ~SettingsFiles() = default;
  // The full path of "KS.ini"; worked out afresh on every call.
  virtual std::string IniPath() const = 0;
  // Opening never touches the disk: the file is read or written by the calls on it.
  virtual std::unique_ptr<SettingsFile> Open(const std::string& path) const = 0;
};

}  // namespace platform
