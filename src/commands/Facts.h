#pragma once

// What a command answers, as one ordered list of facts, written out either for a person
// ("label: text" lines) or for a script (one JSON object): both come from the same
// facts, so they cannot say different things. A fact added later (a new status line)
// appears in both at once.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace instance_control {

class Facts {
 public:
  // A fact nobody reported: "unknown" in the text, null in JSON.
  struct Unknown {};
  using Lines = std::vector<std::string>;
  using Value = std::variant<Unknown, bool, std::int64_t, std::string>;

  // A fact shown as "label: text", keyed by key (lower case, words joined by '_'). A
  // fact with an empty label is in the JSON only (the detail the text says in words).
  Facts& Add(std::string key, std::string label, Value value, std::string text);
  // The same where the text is the value itself, or "unknown".
  Facts& Add(std::string key, std::string label, Value value);
  // Facts that belong together, one object in JSON, one line of text.
  Facts& Add(std::string key, std::string label, const Facts& nested, std::string text);
  // A list of lines shown as they are, one to a line, or noneText alone when there are
  // none; in JSON an array of texts.
  Facts& AddLines(std::string key, Lines lines, std::string noneText);

  std::string Text() const;
  // One object on one line, its keys in the order added; texts as UTF-8, a byte that is
  // no part of a valid sequence taken as U+FFFD.
  std::string Json() const;

 private:
  struct Fact;
  using Stored = std::variant<Unknown, bool, std::int64_t, std::string, Lines, std::vector<Fact>>;
  struct Fact {
    std::string key;
    std::string label;
    Stored value;
    std::string text;
    bool lines = false;
  };
  static void JsonTo(const std::vector<Fact>& facts, std::string& out);

  std::vector<Fact> facts_;
};

// A JSON string literal of the text, quotes included.
std::string JsonString(const std::string& text);

}  // namespace instance_control
