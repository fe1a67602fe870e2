// One list of facts written for a person and for a script: the text's lines and the
// JSON's values say the same, and any text makes valid JSON.

#include "commands/Facts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using instance_control::Facts;

// A fact with an empty label goes to the JSON alone, as "detail" does here. A nested list becomes
// an object in the JSON, while the text shows the phrase passed beside it. An unknown value is
// "unknown" in one and null in the other.
TEST(FactsTest, TextAndJsonComeFromTheSameFactsInTheirOrder) {
  Facts inner;
  inner.Add("present", {}, true).Add("node", {}, std::string("/dev/hidraw0"));
  Facts facts;
  facts.Add("watchdog", "watchdog", inner, "present, fed through /dev/hidraw0")
      .Add("firmware_version", "firmware version", Facts::Unknown{})
      .Add("countdown_minutes", "countdown", std::int64_t{5}, "5 min")
      .Add("hold", "hold", false, "off")
      .Add("detail", {}, std::int64_t{-1})
      .AddLines("records", {"one", "two"}, "no records");
  EXPECT_EQ(facts.Text(),
            "watchdog: present, fed through /dev/hidraw0\nfirmware version: unknown\ncountdown: 5 min\nhold: off\n"
            "one\ntwo\n");
  EXPECT_EQ(facts.Json(),
            "{\"watchdog\":{\"present\":true,\"node\":\"/dev/hidraw0\"},\"firmware_version\":null,"
            "\"countdown_minutes\":5,\"hold\":false,\"detail\":-1,\"records\":[\"one\",\"two\"]}\n");
  // An empty list prints its substitute line instead of nothing.
  EXPECT_EQ(Facts().AddLines("records", {}, "no records").Text(), "no records\n");
}

struct StringCase {
  const char* name;
  std::string text;
  std::string json;
};

class JsonStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, IsValidJsonForAnyBytes) { EXPECT_EQ(instance_control::JsonString(GetParam().text), GetParam().json); }

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringTest,
    ::testing::Values(StringCase{"Plain", "ya.ru", "\"ya.ru\""},
                      StringCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      StringCase{"ControlBytes", std::string("a\nb\t\x01\x7f", 6), "\"a\\u000ab\\u0009\\u0001\\u007f\""},
                      StringCase{"Cyrillic", " Нет доступа h", "\" Нет доступа h\""},
                      StringCase{"FourByteSequence", "\xf0\x9f\x90\xa7", "\"\xf0\x9f\x90\xa7\""},
                      // A host typed in Windows-1251 or cut off: no byte of it breaks the object.
                      StringCase{"LoneByte", "\xcf\xf0", "\"\\ufffd\\ufffd\""},
                      StringCase{"CutSequence", "ab\xd0", "\"ab\\ufffd\""},
                      StringCase{"Overlong", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
                      StringCase{"Surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
