// Settings files of any content: read a key, write one, read it back. The write changes
// its own key's line, or adds the key (and its section), and leaves every other line's
// text as it was.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "platform/SettingsFile.h"
#include "platform/linux/files/IniFile.h"

namespace {

// One folder for the whole run, gone at its end.
class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/kestrune-ini-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The text of each line, without its end (CR LF, LF or a CR alone).
std::vector<std::string> Lines(const std::string& file) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\r' || file[i] == '\n') {
      if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
    } else {
      line += file[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A name as the program's own: letters, digits and _ (never empty).
std::string Name(FuzzedDataProvider& input) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  std::string name(1, kLetters[input.ConsumeIntegralInRange<std::size_t>(0, sizeof kLetters - 2)]);
  const std::size_t more = input.ConsumeIntegralInRange<std::size_t>(0, 6);
  for (std::size_t i = 0; i < more; ++i) name += kLetters[input.ConsumeIntegralInRange<std::size_t>(0, sizeof kLetters - 2)];
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  FuzzedDataProvider input(data, size);
  const std::string section = Name(input);
  const std::string key = Name(input);
  const std::string value = std::to_string(input.ConsumeIntegral<int>());
  const std::string before = input.ConsumeRemainingBytesAsString();

  const std::string path = folder.path() + "/KS.ini";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
  platform::linux_backend::IniFile file(path);
  file.ReadString(section, key, "");
  try {
    file.WriteString(section, key, value);
  } catch (const platform::SettingsWriteError&) {
    std::abort();  // a regular file of the user's in a folder of the user's
  }
  if (file.ReadString(section, key, "") != value) std::abort();

  // Lines common to both at the start and at the end: between them, at most the key's
  // own line went, and at most a section header and the key came.
  const std::vector<std::string> old = Lines(before);
  const std::vector<std::string> now = Lines(Contents(path));
  std::size_t same = 0;
  while (same < old.size() && same < now.size() && old[same] == now[same]) ++same;
  std::size_t sameAtEnd = 0;
  while (sameAtEnd < old.size() - same && sameAtEnd < now.size() - same &&
         old[old.size() - 1 - sameAtEnd] == now[now.size() - 1 - sameAtEnd]) {
    ++sameAtEnd;
  }
  if (old.size() - same - sameAtEnd > 1 || now.size() - same - sameAtEnd > 2) std::abort();
  return 0;
}
