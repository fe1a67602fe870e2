#include "platform/linux/files/RebootRecordsFile.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "base/Log.h"
#include "platform/linux/files/FileWorker.h"
#include "platform/linux/files/Files.h"

namespace platform::linux_backend {
namespace {

// A time a line: far more than the few reboots a guard ever keeps.
constexpr std::size_t kMaxRecordsBytes = 64 * 1024;
constexpr char kHeader[] = "# reboots asked for by the reboot countdown, in seconds since 1970 (UTC)\n";
constexpr mode_t kRecordsMode = 0600;
constexpr mode_t kFolderMode = 0700;

std::vector<RebootRecords::Seconds> ParseTimes(std::string_view text) {
  std::vector<RebootRecords::Seconds> times;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    RebootRecords::Seconds time = 0;
    const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), time);
    // A line cut by a crash, or typed by hand: it counts as no reboot.
    if (error != std::errc() || stop != line.data() + line.size()) continue;
    times.push_back(time);
  }
  return times;
}

}  // namespace

RebootRecords::Seconds RebootRecordsFile::Now() const { return static_cast<Seconds>(std::time(nullptr)); }

std::optional<std::vector<RebootRecords::Seconds>> RebootRecordsFile::Read(const std::string& path) {
  auto content = std::make_shared<FileContent>();
  const FileWorker::Outcome outcome = FileWorker::Shared().EditWithin(
      [path, content]() -> std::optional<std::string> {
        *content = ReadRegularFile(path, kMaxRecordsBytes);
        if (content->outcome != FileContent::Outcome::kRead) return std::nullopt;
        const uid_t owner = content->status.st_uid;
        if (owner != ::geteuid() && owner != 0) return "the file is another user's";
        return std::nullopt;
      },
      wait_, [path](const std::string& refusal) { base::LogWarning("reboot records: " + path + ": " + refusal); });
  if (!outcome.inTime) {
    base::LogWarning("reboot records: " + path + " not read within " + std::to_string(wait_.count()) + " ms");
    return std::nullopt;
  }
  if (outcome.refusal) {
    base::LogWarning("reboot records: " + path + " not read: " + *outcome.refusal);
    return std::nullopt;
  }
  switch (content->outcome) {
    case FileContent::Outcome::kMissing:
      return std::vector<Seconds>{};
    case FileContent::Outcome::kUnreadable:
      base::LogWarning("reboot records: " + path + " not read: " + content->problem);
      return std::nullopt;
    case FileContent::Outcome::kRead:
      break;
  }
  return ParseTimes(content->bytes);
}

bool RebootRecordsFile::Write(const std::string& path, const std::vector<Seconds>& times) {
  std::string content = kHeader;
  for (const Seconds time : times) content += std::to_string(time) + "\n";
  const FileWorker::Outcome outcome = FileWorker::Shared().EditWithin(
      [path, content]() -> std::optional<std::string> {
        MakeFolders(FolderOf(path), kFolderMode);
        if (!WriteThroughTemporary(path, content, kRecordsMode)) return std::string(std::strerror(errno));
        return std::nullopt;
      },
      wait_, [path](const std::string& refusal) { base::LogWarning("reboot records: " + path + " not written: " + refusal); });
  if (!outcome.inTime) {
    base::LogWarning("reboot records: " + path + " not written within " + std::to_string(wait_.count()) +
                     " ms; it goes on");
    return false;
  }
  if (outcome.refusal) {
    base::LogWarning("reboot records: " + path + " not written: " + *outcome.refusal);
    return false;
  }
  return true;
}

}  // namespace platform::linux_backend
