/*
 * Works out which process holds an exclusive flock on an open file and words the answer for
 * people. DescribeFlockHolder takes the file's device and inode from the descriptor, finds the PID
 * in the lock table, then the PID's effective user ID, then that user's name. Each lookup is a
 * function over text passed in, so it needs no system file of its own. They share the small
 * splitting and number helpers and keep no state between calls.
 */
#include "platform/linux/hid/FlockHolder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <cstdint>
#include <vector>

#include "platform/linux/files/Files.h"

namespace platform::linux_backend {
namespace {

// Far more than these files hold on any machine; a larger one is not read.
constexpr std::size_t kProcLocksLimit = 4 * 1024 * 1024;
constexpr std::size_t kProcStatusLimit = 64 * 1024;
constexpr std::size_t kPasswdLimit = 4 * 1024 * 1024;

// The parts are views into the text, which must outlive them. With skipEmpty false, "a::b" gives
// three parts, the middle one empty, so later fields keep their positions.
std::vector<std::string_view> Split(std::string_view text, char separator, bool skipEmpty) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto end = text.find(separator);
    const std::string_view part = text.substr(0, end);
    if (!skipEmpty || !part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  for (std::string_view word : Split(line, ' ', true)) {
    for (std::string_view part : Split(word, '\t', true)) words.push_back(part);
  }
  return words;
}

// The whole text must be one number: "12x", an empty text or a value too large for the type gives
// nullopt, not a partial result.
template <typename Number>
std::optional<Number> Parse(std::string_view text, int base = 10) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "MAJOR:MINOR:INODE", the first two in hexadecimal, as the kernel writes a lock's file.
bool SameFile(std::string_view place, dev_t device, ino_t inode) {
  const std::vector<std::string_view> parts = Split(place, ':', false);
  if (parts.size() != 3) return false;
  const auto major = Parse<unsigned>(parts[0], 16);
  const auto minor = Parse<unsigned>(parts[1], 16);
  const auto number = Parse<std::uint64_t>(parts[2]);
  // For "00:2c:1001" this needs major 0, minor 44 (hexadecimal 2c) and inode 1001, which is read
  // as decimal.
  return major && minor && number && *major == ::major(device) && *minor == ::minor(device) && *number == inode;
}

}  // namespace

// A line: "1: FLOCK  ADVISORY  WRITE 1234 00:2c:1001 0 EOF"; one of a lock waited for
// has "->" after the number.
std::optional<pid_t> FlockHolderIn(std::string_view procLocks, dev_t device, ino_t inode) {
  for (std::string_view line : Split(procLocks, '\n', true)) {
    const std::vector<std::string_view> words = Words(line);
    // In a line of a waiting lock "->" is words[1] and pushes FLOCK to words[2], so this test
    // passes over it too.
    if (words.size() < 6 || words[1] != "FLOCK" || words[3] != "WRITE") continue;
    if (!SameFile(words[5], device, inode)) continue;
    const auto pid = Parse<pid_t>(words[4]);
    if (pid && *pid > 0) return pid;
  }
  return std::nullopt;
}

// "Uid:\treal\teffective\tsaved\tfilesystem".
std::optional<uid_t> EffectiveUidIn(std::string_view procStatus) {
  for (std::string_view line : Split(procStatus, '\n', true)) {
    const std::vector<std::string_view> words = Words(line);
    if (words.size() >= 3 && words[0] == "Uid:") return Parse<uid_t>(words[2]);
  }
  return std::nullopt;
}

// "name:password:uid:gid:gecos:home:shell".
std::string UserNameIn(std::string_view passwd, uid_t uid) {
  for (std::string_view line : Split(passwd, '\n', true)) {
    const std::vector<std::string_view> fields = Split(line, ':', false);
    // An unreadable uid field parses to nullopt, which equals no uid, so a malformed line never
    // matches.
    if (fields.size() >= 3 && !fields[0].empty() && Parse<uid_t>(fields[2]) == uid) return std::string(fields[0]);
  }
  return {};
}

std::string DescribeFlockHolder(int fd) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) return {};
  const FileContent locks = ReadRegularFile("/proc/locks", kProcLocksLimit);
  const auto pid = FlockHolderIn(locks.bytes, file.st_dev, file.st_ino);
  if (!pid) return {};
  std::string holder = "PID " + std::to_string(*pid);
  const FileContent status = ReadRegularFile("/proc/" + std::to_string(*pid) + "/status", kProcStatusLimit);
  const auto uid = EffectiveUidIn(status.bytes);
  if (!uid) return holder;
  // The file's content is a temporary that lasts until this statement ends; the name outlives it
  // because UserNameIn returns a string of its own.
  const std::string name = UserNameIn(ReadRegularFile("/etc/passwd", kPasswdLimit).bytes, *uid);
  return holder + (name.empty() ? ", uid " + std::to_string(*uid) : ", user " + name);
}

}  // namespace platform::linux_backend
