#include "platform/linux/files/XdgAutostart.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/linux/files/FileWorker.h"
#include "platform/linux/files/Files.h"

namespace platform::linux_backend {
namespace {

constexpr char kEntryPrefix[] = "kestrune-";
constexpr char kEntrySuffix[] = ".desktop";
constexpr std::size_t kReadablePartMaxLength = 80;
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kEntryMode = 0644;

// FNV-1a: stable across builds and machines, unlike std::hash, so an entry written by
// one version is found again by the next.
std::uint64_t StableHash(std::string_view text) {
  constexpr std::uint64_t kOffsetBasis = 14695981039346656037ull;
  constexpr std::uint64_t kPrime = 1099511628211ull;
  std::uint64_t hash = kOffsetBasis;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * kPrime;
  return hash;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Letters, digits and underscores of name, each other run of bytes one dash; the end
// of a long name, which names the program rather than the folders above it.
std::string ReadablePart(std::string_view name) {
  std::string readable;
  for (char c : name) {
    if (IsNameCharacter(c)) {
      readable += c;
    } else if (!readable.empty() && readable.back() != '-') {
      readable += '-';
    }
  }
  if (readable.size() > kReadablePartMaxLength) readable.erase(0, readable.size() - kReadablePartMaxLength);
  while (!readable.empty() && readable.front() == '-') readable.erase(0, 1);
  while (!readable.empty() && readable.back() == '-') readable.pop_back();
  return readable;
}

// The escapes of every string value of a desktop entry.
std::string DesktopStringValue(const std::string& text) {
  std::string value;
  for (char c : text) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

// TryExec: an entry left behind by a copy since removed starts nothing and is hidden.
// The icon is the one an installed program puts in the hicolor theme.
std::string DesktopEntry(const std::string& executablePath) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Kestrune\n"
         "Exec=" +
         DesktopExecValue(executablePath) +
         "\n"
         "TryExec=" +
         DesktopStringValue(executablePath) +
         "\n"
         "Icon=kestrune\n"
         "Terminal=false\n";
}

}  // namespace

std::string AutostartEntryFileName(const std::string& name) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(StableHash(name)));
  const std::string readable = ReadablePart(name);
  return kEntryPrefix + (readable.empty() ? std::string() : readable + "-") + hash + kEntrySuffix;
}

std::string DesktopExecValue(const std::string& path) {
  // First the quoting of one argument.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // Then field codes, expanded after the quoting is undone: a literal % is doubled.
  std::string expanded;
  for (char c : quoted) expanded += c == '%' ? std::string("%%") : std::string(1, c);
  // Last the escapes of every string value, which readers undo first of all.
  return DesktopStringValue(expanded);
}

void XdgAutostart::SetAutostart(const std::string& name, bool enable) {
  // Autostart is a convenience: whatever goes wrong here is dropped without a word, so
  // the caller need not wait for the file worker, which keeps the order of the calls.
  try {
    if (folder_.empty()) return;
    std::string entry = folder_ + "/" + AutostartEntryFileName(name);
    if (!enable) {
      FileWorker::Shared().Edit([entry = std::move(entry)] { ::unlink(entry.c_str()); });
      return;
    }
    const std::string path = executable_.Path();
    if (path.empty()) return;
    FileWorker::Shared().Edit([folder = folder_, entry = std::move(entry), content = DesktopEntry(path)] {
      MakeFolders(folder, kFolderMode);
      WriteThroughTemporary(FileWorker::Shared(), entry, content, kEntryMode);
    });
  } catch (...) {
  }
}

}  // namespace platform::linux_backend
