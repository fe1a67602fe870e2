/*
 * Converts text between Windows-1251 and UTF-8 in both directions and compares the results with
 * iconv, with a round trip over the assigned bytes, and with fixed answers for what has no
 * counterpart on the other side.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "platform/linux/files/Windows1251.h"

namespace {

using platform::linux_backend::Utf8FromWindows1251;
using platform::linux_backend::Windows1251FromUtf8;

// This byte has no character, so it is left out of the comparison and of the round trip, and gets
// its own expectation: it decodes to U+FFFD.
constexpr unsigned char kUnassigned = 0x98;

// The C library's own converter is the reference for every byte of the code page.
TEST(Windows1251Test, EveryByteDecodesAsTheSystemConverterHasIt) {
  iconv_t converter = iconv_open("UTF-8", "WINDOWS-1251");
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "the C library has no Windows-1251 converter";
  for (int byte = 0; byte < 256; ++byte) {
    if (byte == kUnassigned) continue;
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inPointer = in;
    char* outPointer = out;
    std::size_t inLeft = 1;
    // iconv counts this down as it writes, so sizeof out - outLeft is the length of the result:
    // two bytes written leave 6 of 8.
    std::size_t outLeft = sizeof out;
    ASSERT_NE(iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft), static_cast<std::size_t>(-1)) << byte;
    EXPECT_EQ(Utf8FromWindows1251(std::string(1, in[0])), std::string(out, sizeof out - outLeft)) << byte;
  }
  iconv_close(converter);
}

TEST(Windows1251Test, EveryAssignedByteComesBack) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    if (byte != kUnassigned) all += static_cast<char>(byte);
  }
  EXPECT_EQ(Windows1251FromUtf8(Utf8FromWindows1251(all)), all);
}

TEST(Windows1251Test, WhatTheCodePageLacksBecomesAQuestionMark) {
  EXPECT_EQ(Utf8FromWindows1251(std::string(1, static_cast<char>(kUnassigned))), "\xef\xbf\xbd");
  EXPECT_EQ(Windows1251FromUtf8("a中b"), "a?b");
  EXPECT_EQ(Windows1251FromUtf8("\xef\xbf\xbd"), "?");
  EXPECT_EQ(Windows1251FromUtf8("\xff\xd0"), "??");             // not UTF-8, cut short
  EXPECT_EQ(Windows1251FromUtf8("\xc0\xaf"), "??");             // an overlong form
  EXPECT_EQ(Windows1251FromUtf8("Ёё №"), "\xa8\xb8 \xb9");
}

}  // namespace
