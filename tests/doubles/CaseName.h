#pragma once

// Names of the cases of parameterised tests, made from what a case says it is, so that a
// case keeps its name from run to run and can be run again by it.

#include <cctype>
#include <string>
#include <string_view>

namespace test_names {

// The description as a name gtest takes (letters, digits and _): its words capitalised
// and joined, a sign before a number spelled out. "after the section's last key" gives
// "AfterTheSectionsLastKey", "-1" gives "Minus1", nothing gives "Empty".
inline std::string CaseName(std::string_view description) {
  std::string name;
  bool wordStart = true;
  for (std::size_t i = 0; i < description.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(description[i]);
    const bool afterWord = i > 0 && std::isalnum(static_cast<unsigned char>(description[i - 1]));
    if (std::isalnum(c) || c == '_') {
      name += wordStart ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
      wordStart = false;
    } else if ((c == '-' || c == '+') && !afterWord) {
      name += c == '-' ? "Minus" : "Plus";
      wordStart = true;
    } else if (c != '\'') {
      wordStart = true;
    }
  }
  return name.empty() ? "Empty" : name;
}

}  // namespace test_names
