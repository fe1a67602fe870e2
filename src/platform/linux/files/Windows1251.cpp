#include "platform/linux/files/Windows1251.h"

#include <array>
#include <cstdint>

namespace platform::linux_backend {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char kUnencodable = '?';

// 0x80..0xBF; from 0xC0 on the code page runs through А..я (U+0410..U+044F) in order.
constexpr std::array<char32_t, 64> kUpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    kReplacementCharacter, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};
constexpr std::uint8_t kFirstCyrillicByte = 0xC0;
constexpr char32_t kFirstCyrillicLetter = 0x0410;
constexpr char32_t kLastCyrillicLetter = 0x044F;

char32_t CodePoint(std::uint8_t byte) {
  if (byte < 0x80) return byte;
  if (byte >= kFirstCyrillicByte) return kFirstCyrillicLetter + (byte - kFirstCyrillicByte);
  return kUpperHalf[byte - 0x80];
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char EncodedByte(char32_t c) {
  if (c < 0x80) return static_cast<char>(c);
  if (c >= kFirstCyrillicLetter && c <= kLastCyrillicLetter) {
    return static_cast<char>(kFirstCyrillicByte + (c - kFirstCyrillicLetter));
  }
  for (std::size_t i = 0; i < kUpperHalf.size(); ++i) {
    if (kUpperHalf[i] == c && c != kReplacementCharacter) return static_cast<char>(0x80 + i);
  }
  return kUnencodable;
}

// Decodes one UTF-8 sequence at text[pos], advancing pos; false for a malformed one
// (pos then moves past its first byte only).
bool NextCodePoint(std::string_view text, std::size_t& pos, char32_t& c) {
  const auto lead = static_cast<std::uint8_t>(text[pos++]);
  int trailing = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    c = lead;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    c = lead & 0x1F, trailing = 1, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    c = lead & 0x0F, trailing = 2, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    c = lead & 0x07, trailing = 3, minimum = 0x10000;
  } else {
    return false;
  }
  std::size_t next = pos;
  for (int i = 0; i < trailing; ++i, ++next) {
    if (next >= text.size() || (static_cast<std::uint8_t>(text[next]) & 0xC0) != 0x80) return false;
    c = (c << 6) | (static_cast<std::uint8_t>(text[next]) & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  pos = next;
  return true;
}

}  // namespace

std::string Utf8FromWindows1251(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char byte : bytes) AppendUtf8(text, CodePoint(static_cast<std::uint8_t>(byte)));
  return text;
}

std::string Windows1251FromUtf8(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    bytes += NextCodePoint(text, pos, c) ? EncodedByte(c) : kUnencodable;
  }
  return bytes;
}

}  // namespace platform::linux_backend
