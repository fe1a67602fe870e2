/*
 * Keeps one ordered list of facts and writes it either as lines for a person or as one JSON object
 * for a script. Each entry holds a typed value beside its wording, and the adding methods return
 * the object so that calls chain. Text() goes by the wording and passes over entries that have
 * neither a label nor lines, while Json() goes by the typed values and descends into nested lists
 * through JsonTo. Strings enter the JSON through JsonString, which depends on Utf8SequenceAt to
 * keep the output valid UTF-8.
 */
#include "commands/Facts.h"

#include <type_traits>
#include <utility>

namespace instance_control {
namespace {

constexpr char kUnknownText[] = "unknown";

// The length of the valid UTF-8 sequence at text[at], or 0 when none starts there
// (overlong forms, surrogates and code points above U+10FFFF are none).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  // The second byte's range narrows for four lead bytes: E0 and F0 raise the lower bound against
  // overlong forms, ED lowers the upper one against surrogates, F4 against code points above
  // U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // Must precede the reads below: a lead byte E2 at the very end asks for three bytes that are not
  // there.
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++at;
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
      ++at;
    } else if (const std::size_t length = Utf8SequenceAt(text, at); length > 0) {
      out.append(text, at, length);
      at += length;
    } else {
      // One replacement for each bad byte: a sequence cut off after E2 82 gives two of them.
      out += "\\ufffd";
      ++at;
    }
  }
  return out + "\"";
}

Facts& Facts::Add(std::string key, std::string label, Value value, std::string text) {
  // Each alternative of Value is also one of Stored, so the held value moves across with its type
  // unchanged.
  Stored stored = std::visit([](auto&& scalar) -> Stored { return std::move(scalar); }, std::move(value));
  facts_.push_back(Fact{std::move(key), std::move(label), std::move(stored), std::move(text)});
  return *this;
}

Facts& Facts::Add(std::string key, std::string label, const Facts& nested, std::string text) {
  // The nested list is copied, so the caller's object may change or end afterwards.
  facts_.push_back(Fact{std::move(key), std::move(label), nested.facts_, std::move(text)});
  return *this;
}

Facts& Facts::Add(std::string key, std::string label, Value value) {
  std::string text = kUnknownText;
  if (const auto* string = std::get_if<std::string>(&value)) text = *string;
  if (const auto* number = std::get_if<std::int64_t>(&value)) text = std::to_string(*number);
  // The text had to be taken above, before value is moved away here.
  return Add(std::move(key), std::move(label), std::move(value), std::move(text));
}

Facts& Facts::AddLines(std::string key, Lines lines, std::string noneText) {
  // The text slot holds noneText here, which Text() prints just for an empty list.
  facts_.push_back(Fact{std::move(key), {}, std::move(lines), std::move(noneText), true});
  return *this;
}

std::string Facts::Text() const {
  std::string text;
  for (const Fact& fact : facts_) {
    if (fact.lines) {
      const Lines& lines = std::get<Lines>(fact.value);
      for (const std::string& line : lines) text += line + "\n";
      if (lines.empty()) text += fact.text + "\n";
    } else if (!fact.label.empty()) {
      text += fact.label + ": " + fact.text + "\n";
    }
  }
  return text;
}

std::string Facts::Json() const {
  std::string out;
  JsonTo(facts_, out);
  return out + "\n";
}

void Facts::JsonTo(const std::vector<Fact>& facts, std::string& out) {
  out += '{';
  bool first = true;
  for (const Fact& fact : facts) {
    // exchange gives the old flag, so a comma comes before each key but the first.
    if (!std::exchange(first, false)) out += ',';
    out += JsonString(fact.key) + ':';
    std::visit(
        [&out](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, Unknown>) {
            out += "null";
          } else if constexpr (std::is_same_v<T, bool>) {
            out += value ? "true" : "false";
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            out += std::to_string(value);
          } else if constexpr (std::is_same_v<T, std::string>) {
            out += JsonString(value);
          } else if constexpr (std::is_same_v<T, Lines>) {
            out += '[';
            for (std::size_t i = 0; i < value.size(); ++i) out += (i == 0 ? "" : ",") + JsonString(value[i]);
            out += ']';
          } else {
            JsonTo(value, out);
          }
        },
        fact.value);
  }
  out += '}';
}

}  // namespace instance_control
