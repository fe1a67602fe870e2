/*
 * Turns words, bytes and key=value pairs into the text of the control channel and back, and reads
 * the clock for its timestamps. EncodeLine and DecodeLine work word by word through EncodeWord and
 * DecodeWord, while HexBytes and ParseHexBytes handle raw bytes. The decoders return nullopt on
 * malformed input instead of a partial result.
 */
#include "ControlProtocol.h"

#include <cstdio>
#include <ctime>

namespace emulator {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool NeedsEscape(unsigned char c) { return c <= ' ' || c == '%' || c >= 0x7F; }

}  // namespace

std::string EncodeWord(const std::string& word) {
  std::string encoded;
  for (const char ch : word) {
    // Where char is signed, a byte such as 0xC3 would be negative; the cast makes it 195, written
    // as "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (NeedsEscape(c)) {
      // Holds '%', two digits and the terminating zero.
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      encoded += escape;
    } else {
      encoded += ch;
    }
  }
  return encoded;
}

std::optional<std::string> DecodeWord(const std::string& encoded) {
  std::string word;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      word += encoded[i];
      continue;
    }
    // Both digits must exist: "%4" fails as 0 + 2 >= 2, while "%41" passes and gives 4 * 16 + 1 =
    // 65, 'A'.
    if (i + 2 >= encoded.size()) return std::nullopt;
    const int high = HexDigit(encoded[i + 1]);
    const int low = HexDigit(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    word += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return word;
}

std::string EncodeLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += EncodeWord(word);
  }
  return line;
}

std::optional<std::vector<std::string>> DecodeLine(const std::string& line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    // Repeated, leading or trailing spaces make empty pieces, which are skipped. Splitting comes
    // before decoding, so a space written as %20 stays inside its word.
    if (end > start) {
      auto word = DecodeWord(line.substr(start, end - start));
      if (!word) return std::nullopt;
      words.push_back(std::move(*word));
    }
    start = end + 1;
  }
  return words;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(const std::string& hex) {
  // Two digits make one byte, so "0aFF" gives 10 and 255, and an empty string gives an empty list.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::map<std::string, std::string> KeyValues(const std::vector<std::string>& words, std::size_t first) {
  std::map<std::string, std::string> values;
  for (std::size_t i = first; i < words.size(); ++i) {
    // Only the first '=' separates, so "a=b=c" maps a to "b=c". A repeated key with '=' replaces
    // the earlier value.
    const std::size_t eq = words[i].find('=');
    if (eq == std::string::npos) {
      values[words[i]];
    } else {
      values[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
  }
  return values;
}

std::uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The seconds are widened before multiplying, so the product is computed in 64 bits.
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace emulator
