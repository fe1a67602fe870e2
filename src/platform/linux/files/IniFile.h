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

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/EventLoop.h"
#include "platform/ExecutablePath.h"
#include "platform/SettingsFile.h"

namespace platform::linux_backend {

// How long a write's caller waits for its outcome: a write that a calm disk takes is
// done well within it, and a heartbeat a few milliseconds late is still on time.
inline constexpr std::chrono::milliseconds kWriteOutcomeWait{2};
// How long a read waits for the writes queued before it: far beyond a calm disk, and
// short enough for a start-up read not to hold the first heartbeat for long.
inline constexpr std::chrono::milliseconds kReadWaitForWrites{2000};

// Shows the refusal of a settings write that came after its caller went on: posted to
// the loop's thread, to the program's error display, for as long as the loop is there.
class LateWriteRefusals {
 public:
  explicit LateWriteRefusals(platform::EventLoop& loop) : loop_(&loop) {}

  // From any thread.
  void Show(const std::string& message);
  // The loop is going: a refusal from now on is only logged.
  void Detach();

 private:
  std::mutex mutex_;
  platform::EventLoop* loop_;
};

class IniFile : public platform::SettingsFile {
 public:
  // A write's refusal that comes after outcomeWait is logged, and shown through
  // lateRefusals when given.
  explicit IniFile(std::string path, std::shared_ptr<LateWriteRefusals> lateRefusals = nullptr,
                   std::chrono::milliseconds outcomeWait = kWriteOutcomeWait)
      : path_(std::move(path)), lateRefusals_(std::move(lateRefusals)), outcomeWait_(outcomeWait) {}

  // Sees every write queued before it: it waits for them (kReadWaitForWrites at most,
  // then logs and reads what is on disk). A file that another user owns, or that only
  // another user's link leads to, reads as missing (logged once): in a shared folder
  // it could be anyone's choice of our options.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const override;

  // An existing file is replaced through a temporary file in its folder, with its mode,
  // so that a failure or a crash halfway leaves the old file whole. When the folder
  // refuses new files but the file itself is writable, the file is rewritten in place.
  // A missing file is created with its missing folders (mode 0700, as for any
  // per-user configuration folder), never in a system folder (/usr, /bin, /sbin, /opt).
  // Refused, and logged: a file with no write bit (whoever asks, root too); a file
  // that another user owns (root's counts as the user's, outside a shared folder of
  // another user's); a link that another user owns, leads to another user's file or
  // leads nowhere; a file that cannot be read.
  //
  // All of it runs on the file worker (FileWorker), after the writes queued before it.
  // The caller waits outcomeWait at most: a refusal by then is logged and thrown; past
  // it the call returns, and a later refusal is logged and shown through lateRefusals.
  // Either way the writes after it still apply, in order.
  void WriteString(const std::string& section, const std::string& key, const std::string& value) override;

 private:
  void LogNotRead(const std::string& problem) const;

  std::string path_;
  std::shared_ptr<LateWriteRefusals> lateRefusals_;
  std::chrono::milliseconds outcomeWait_;
  mutable bool notReadLogged_ = false;
};

// The program's settings files: "KS.ini" at the place SettingsFilePath gives.
// A write refused after its caller went on is shown through the loop's error display,
// while this lives.
class IniFiles : public platform::SettingsFiles {
 public:
  IniFiles(const platform::ExecutablePath& executable, std::string configHome, platform::EventLoop& loop,
           std::chrono::milliseconds outcomeWait = kWriteOutcomeWait)
      : executable_(executable),
        configHome_(std::move(configHome)),
        lateRefusals_(std::make_shared<LateWriteRefusals>(loop)),
        outcomeWait_(outcomeWait) {}
  ~IniFiles() override { lateRefusals_->Detach(); }
  IniFiles(const IniFiles&) = delete;
  IniFiles& operator=(const IniFiles&) = delete;

  // The place is looked up on the file worker, after the writes queued before, so that
  // a folder on a mount that stops answering holds the worker, never the caller: past
  // outcomeWait (the first time, kReadWaitForWrites) the place found last is kept (the
  // first time, the user's own place), and logged. Logs the place whenever it differs
  // from the last one given, and then removes the temporary files that a writer killed
  // halfway left beside the file, on the file worker, where no write of ours to it can
  // run at the same time.
  std::string IniPath() const override;
  std::unique_ptr<platform::SettingsFile> Open(const std::string& path) const override {
    return std::make_unique<IniFile>(path, lateRefusals_, outcomeWait_);
  }

 private:
  const platform::ExecutablePath& executable_;
  std::string configHome_;
  std::shared_ptr<LateWriteRefusals> lateRefusals_;
  std::chrono::milliseconds outcomeWait_;
  mutable std::string announcedPath_;
};

}  // namespace platform::linux_backend
