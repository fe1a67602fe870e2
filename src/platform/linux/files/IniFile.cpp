#include "platform/linux/files/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/Dispatch.h"
#include "base/Log.h"
#include "platform/linux/files/FileWorker.h"
#include "platform/linux/files/Files.h"
#include "platform/linux/files/IniPath.h"
#include "platform/linux/files/Windows1251.h"

namespace platform::linux_backend {
namespace {

constexpr std::string_view kNewFileLineEnding = "\r\n";
constexpr mode_t kNewFolderMode = 0700;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask
constexpr mode_t kPermissionBits = 07777;

// ---- the text, as bytes of the code page

// A line ends in LF, in CR LF, or in a CR alone (what a cut CR LF or a Mac editor
// leaves), so that no CR ever reaches a name or a value.
struct Line {
  std::size_t begin = 0;  // its first byte
  std::size_t end = 0;    // the end of its text, where its line ending starts
  std::size_t next = 0;   // the first byte after the line ending
};

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  for (std::size_t begin = 0; begin < content.size();) {
    const std::size_t stop = content.find_first_of("\r\n", begin);
    Line line{begin, stop == std::string_view::npos ? content.size() : stop, 0};
    if (stop == std::string_view::npos) {
      line.next = content.size();
    } else if (content[stop] == '\r' && stop + 1 < content.size() && content[stop + 1] == '\n') {
      line.next = stop + 2;
    } else {
      line.next = stop + 1;
    }
    lines.push_back(line);
    begin = line.next;
  }
  return lines;
}

// The file's own line ending for new lines: that of its first full line end.
std::string_view LineEnding(std::string_view content) {
  const std::size_t newline = content.find('\n');
  if (newline == std::string_view::npos) return kNewFileLineEnding;
  return newline > 0 && content[newline - 1] == '\r' ? "\r\n" : "\n";
}

// Makes the line's ending a full one before a new line goes after it: a CR alone gives
// way to the file's line ending, where a new line would otherwise be glued to it. A
// last line with no ending at all keeps none. Gives where the new line goes.
std::size_t EndedForInsertion(std::string& content, const Line& line, std::string_view lineEnding) {
  if (line.next - line.end != 1 || content[line.end] != '\r') return line.next;
  content.replace(line.end, 1, lineEnding);
  return line.end + lineEnding.size();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view Unquoted(std::string_view value) {
  const bool quoted =
      value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
  return quoted ? value.substr(1, value.size() - 2) : value;
}

unsigned char FoldedCase(unsigned char c) {
  constexpr unsigned char kCapitalA = 0xC0, kCapitalYa = 0xDF, kCapitalYo = 0xA8, kSmallYo = 0xB8;
  constexpr unsigned char kCyrillicCaseOffset = 0x20;
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A' + 'a');
  if (c >= kCapitalA && c <= kCapitalYa) return static_cast<unsigned char>(c + kCyrillicCaseOffset);
  return c == kCapitalYo ? kSmallYo : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldedCase(static_cast<unsigned char>(a[i])) != FoldedCase(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

enum class LineKind { kOther, kSection, kKey };

struct Entry {
  LineKind kind = LineKind::kOther;
  std::string_view name;
  std::string_view value;
};

Entry ParseLine(std::string_view text) {
  text = Trimmed(text);
  if (text.empty() || text.front() == ';') return {};
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return {};
    return {LineKind::kSection, Trimmed(text.substr(1, close - 1)), {}};
  }
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return {};
  return {LineKind::kKey, Trimmed(text.substr(0, equals)), Trimmed(text.substr(equals + 1))};
}

// Where a key is, or where it would go.
struct KeyPlace {
  std::optional<std::size_t> section;  // the header line of the first section of that name
  std::optional<std::size_t> key;      // the key's first line in that section
  Entry keyEntry;
  std::size_t lastLineOfSection = 0;  // its header or its last key line: a new key goes after it
};

KeyPlace Locate(std::string_view content, const std::vector<Line>& lines, std::string_view section,
                std::string_view key) {
  KeyPlace place;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Entry entry = ParseLine(content.substr(lines[i].begin, lines[i].end - lines[i].begin));
    if (entry.kind == LineKind::kSection) {
      if (place.section) break;
      if (SameName(entry.name, section)) place.section = place.lastLineOfSection = i;
    } else if (place.section && entry.kind == LineKind::kKey) {
      place.lastLineOfSection = i;
      if (SameName(entry.name, key)) {
        place.key = i;
        place.keyEntry = entry;
        break;
      }
    }
  }
  return place;
}

std::string WithValue(std::string content, const std::string& section, const std::string& key,
                      const std::string& value) {
  const std::vector<Line> lines = SplitLines(content);
  const KeyPlace place = Locate(content, lines, section, key);
  const std::string lineEnding(LineEnding(content));
  if (place.key) {
    const Line& line = lines[*place.key];
    content.replace(line.begin, line.end - line.begin, std::string(place.keyEntry.name) + "=" + value);
  } else if (place.section) {
    const Line& after = lines[place.lastLineOfSection];
    const bool ended = after.next > after.end;
    const std::string entry = key + "=" + value;
    const std::size_t at = EndedForInsertion(content, after, lineEnding);
    content.insert(at, ended ? entry + lineEnding : lineEnding + entry);
  } else {
    if (!lines.empty()) {
      const Line& last = lines.back();
      if (last.next == last.end) {
        content += lineEnding;
      } else {
        EndedForInsertion(content, last, lineEnding);
      }
    }
    content += "[" + section + "]" + lineEnding + key + "=" + value + lineEnding;
  }
  return content;
}

// ---- the file on disk

// Far above any real settings file, and small enough to read at start without delaying
// the first heartbeat.
constexpr std::size_t kReadLimit = 1 << 20;
std::string ErrorText(int error) { return std::strerror(error); }

bool InSystemFolder(const std::string& path) {
  const std::string folder = FolderOf(path);
  if (IsSystemFolder(folder)) return true;
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const bool system = IsSystemFolder(resolved);
  std::free(resolved);
  return system;
}

bool CreateFile(const std::string& path, std::string_view content, std::string& problem) {
  if (InSystemFolder(path)) {
    problem = "a system folder takes no new settings file";
    return false;
  }
  MakeFolders(FolderOf(path), kNewFolderMode);
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode));
  if (!file.valid()) {
    problem = ErrorText(errno);
    return false;
  }
  if (WriteAll(file.get(), content)) {
    FileWorker::Shared().SyncLater(std::move(file), FolderOf(path));
    return true;
  }
  problem = ErrorText(errno);
  // A file that was never written whole is no settings file.
  ::unlink(path.c_str());
  return false;
}

// Not proof against a crash halfway, but the only way left when the folder is closed.
bool RewriteInPlace(const std::string& path, const struct stat& old, std::string_view content,
                    std::string& problem) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0) {
    problem = ErrorText(errno);
    return false;
  }
  // Only the very file that was read and checked is rewritten.
  if (status.st_dev != old.st_dev || status.st_ino != old.st_ino) {
    problem = "the file was replaced meanwhile";
    return false;
  }
  if (WriteAll(file.get(), content) && ::ftruncate(file.get(), static_cast<off_t>(content.size())) == 0) {
    FileWorker::Shared().SyncLater(std::move(file), {});
    return true;
  }
  problem = ErrorText(errno);
  return false;
}

bool ReplaceFile(const std::string& path, const struct stat& old, std::string_view content, std::string& problem) {
  // A file made read-only stays as it is, even in a folder that would take its successor.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    problem = ErrorText(errno);
    return false;
  }
  // Someone else's file that we may write stays theirs; only root can hand a new file over.
  const bool ours = old.st_uid == ::geteuid() && old.st_gid == ::getegid();
  if (!FolderTakesNewFiles(FolderOf(path)) || (!ours && ::geteuid() != 0)) {
    return RewriteInPlace(path, old, content, problem);
  }
  const std::optional<FileOwner> owner = ours ? std::nullopt : std::optional(FileOwner{old.st_uid, old.st_gid});
  if (WriteThroughTemporary(FileWorker::Shared(), path, content, old.st_mode & kPermissionBits, owner)) return true;
  problem = ErrorText(errno);
  return false;
}

bool Write(const std::string& path, const std::string& section, const std::string& key, const std::string& value,
           std::string& problem) {
  // A settings file reached through a link is changed where it lives; a link that
  // leads nowhere is not followed (it would create a file wherever it points).
  std::string target;
  bool throughLink = false;
  if (!FollowTrustedLinks(path, target, throughLink, problem)) return false;
  FileContent file = ReadRegularFile(target, kReadLimit);
  if (file.outcome == FileContent::Outcome::kMissing && throughLink) {
    problem = "a link that leads nowhere";
    return false;
  }
  // Rewriting a file that could not be read would lose everything else in it.
  if (file.outcome == FileContent::Outcome::kUnreadable) {
    problem = file.problem;
    return false;
  }
  const std::string updated = WithValue(std::move(file.bytes), Windows1251FromUtf8(section),
                                        Windows1251FromUtf8(key), Windows1251FromUtf8(value));
  if (file.outcome == FileContent::Outcome::kMissing) return CreateFile(target, updated, problem);

  if (throughLink && file.status.st_uid != ::geteuid()) {
    problem = "a link to another user's file";
    return false;
  }
  problem = UntrustedOwnerProblem(target, file.status, "a file");
  if (!problem.empty()) return false;
  // As a read-only file on Windows: not written, whoever asks (root passes every
  // permission check, so the mode is looked at here).
  if ((file.status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    problem = "a file with no write bit";
    return false;
  }
  return ReplaceFile(target, file.status, updated, problem);
}

void Refused(const std::string& path, const std::string& problem) {
  base::LogWarning("settings file write refused: " + path + ": " + problem);
}

}  // namespace

void LateWriteRefusals::Show(const std::string& message) {
  const std::lock_guard lock(mutex_);
  if (loop_ != nullptr) loop_->Post([message] { base::ShowUncaughtError(message); });
}

void LateWriteRefusals::Detach() {
  const std::lock_guard lock(mutex_);
  loop_ = nullptr;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
  if (!FileWorker::Shared().WaitForEdits(kReadWaitForWrites)) {
    base::LogWarning("settings file read before the writes queued are done: reading what is on disk: " + path_);
  }
  // Only what this user (or root) wrote chooses the options, as for a write.
  std::string target;
  bool throughLink = false;
  std::string problem;
  if (!FollowTrustedLinks(path_, target, throughLink, problem)) {
    LogNotRead(problem);
    return defaultValue;
  }
  const FileContent file = ReadRegularFile(target, kReadLimit);
  if (file.outcome != FileContent::Outcome::kRead) return defaultValue;
  problem = UntrustedOwnerProblem(target, file.status, "a file");
  if (!problem.empty()) {
    LogNotRead(problem);
    return defaultValue;
  }
  const KeyPlace place =
      Locate(file.bytes, SplitLines(file.bytes), Windows1251FromUtf8(section), Windows1251FromUtf8(key));
  return place.key ? Utf8FromWindows1251(Unquoted(place.keyEntry.value)) : defaultValue;
}

void IniFile::LogNotRead(const std::string& problem) const {
  if (notReadLogged_) return;
  notReadLogged_ = true;
  base::LogWarning("settings file not read: " + path_ + ": " + problem);
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  const FileWorker::Outcome outcome = FileWorker::Shared().EditWithin(
      [path = path_, section, key, value]() -> std::optional<std::string> {
        std::string problem;
        if (Write(path, section, key, value, problem)) return std::nullopt;
        return problem;
      },
      outcomeWait_,
      [path = path_, lateRefusals = lateRefusals_](const std::optional<std::string>& problem) {
        if (!problem) return;
        Refused(path, *problem);
        if (lateRefusals) lateRefusals->Show(platform::SettingsWriteError(path).what());
      });
  if (outcome.refusal) {
    Refused(path_, *outcome.refusal);
    throw platform::SettingsWriteError(path_);
  }
}

std::string IniFiles::IniPath() const {
  struct Place {
    std::string path;
    std::string passedOver;
  };
  // The first place is waited for as long as a read waits for the writes before it.
  const std::chrono::milliseconds wait = announcedPath_.empty() ? kReadWaitForWrites : outcomeWait_;
  const std::optional<Place> found = FileWorker::Shared().AskWithin<Place>(
      [executable = executable_.Path(), configHome = configHome_] {
        Place place;
        place.path = SettingsFilePath(executable, configHome, &place.passedOver);
        return place;
      },
      wait);
  if (!found) {
    // No file system is asked for this one: the user's own place, or the working folder.
    const std::string kept = announcedPath_.empty() ? SettingsFilePath({}, configHome_) : announcedPath_;
    base::LogWarning("settings file place not checked, the disk has not answered in time: " + kept);
    announcedPath_ = kept;
    return kept;
  }
  const std::string& path = found->path;
  const std::string& passedOver = found->passedOver;
  // Queued with the writes, so that none of ours to the file runs meanwhile: what a
  // writer killed halfway left beside it can go.
  if (path != announcedPath_) {
    announcedPath_ = path;
    if (!passedOver.empty()) base::LogWarning("settings file beside the executable not used: " + passedOver);
    base::LogInfo("settings file: " + path);
    FileWorker::Shared().Edit([path] {
      std::string target;
      bool throughLink = false;
      std::string problem;
      if (FollowTrustedLinks(path, target, throughLink, problem)) RemoveStaleTemporaries(target);
    });
  }
  return path;
}

}  // namespace platform::linux_backend
