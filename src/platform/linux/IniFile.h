#pragma once

// The settings file in the profile text format of Windows: "[section]" lines, each
// followed by "key=value" lines, in Windows-1251.
//
// What a read makes of a line:
// - blanks (spaces, tabs) around a line, a section name, a key name and a value are
//   ignored; a value enclosed in a matching pair of double or single quotes loses them;
// - a line whose first non-blank character is ';' is a comment;
// - section and key names match without regard to letter case (Latin and Russian);
// - when a section or a key appears twice, the first one counts, for reads and writes;
// - lines end in CR LF, LF or a CR alone, so no name or value ever holds a CR; lines
//   before the first section belong to no section;
// - only a regular file of at most 1 MiB is read (a link is followed); anything else,
//   a FIFO, a device, a larger file, reads as missing and is never written.
//
// A write rereads the file and changes the bytes of its own key's line only, or inserts
// the key after the last key of its section, or appends the section at the end of the
// file; every other byte stays as it was, comments, hand edits and line endings
// included. New lines take the file's first line ending (CR LF in a new file, the form
// a copy of the file taken to Windows expects); the line a new one follows is ended
// first when it ends in a CR alone, so the two are never glued into one.

#include <memory>
#include <string>

#include "platform/ExecutablePath.h"
#include "platform/SettingsFile.h"

namespace platform::linux_backend {

class IniFile : public platform::SettingsFile {
 public:
  explicit IniFile(std::string path) : path_(std::move(path)) {}

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const override;

  // An existing file is replaced through a temporary file in its folder, with its mode,
  // so that a failure or a crash halfway leaves the old file whole. When the folder
  // refuses new files but the file itself is writable, the file is rewritten in place.
  // A missing file is created with its missing folders (mode 0700, as for any
  // per-user configuration folder), never in a system folder (/usr, /bin, /sbin, /opt).
  // Refused, and logged: a file with no write bit (whoever asks, root too); a link
  // that another user owns, leads to another user's file or leads nowhere; a file that
  // cannot be read.
  void WriteString(const std::string& section, const std::string& key, const std::string& value) override;

 private:
  std::string path_;
};

// The program's settings files: "KS.ini" at the place SettingsFilePath gives.
class IniFiles : public platform::SettingsFiles {
 public:
  IniFiles(const platform::ExecutablePath& executable, std::string configHome)
      : executable_(executable), configHome_(std::move(configHome)) {}

  // Logs the place whenever it differs from the last one given, and then removes the
  // temporary files that a writer killed halfway left beside the file: the first call is
  // the start-up read's, before any write.
  std::string IniPath() const override;
  std::unique_ptr<platform::SettingsFile> Open(const std::string& path) const override {
    return std::make_unique<IniFile>(path);
  }

 private:
  const platform::ExecutablePath& executable_;
  std::string configHome_;
  mutable std::string announcedPath_;
};

}  // namespace platform::linux_backend
