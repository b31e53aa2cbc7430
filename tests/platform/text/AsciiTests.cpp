// The ASCII helpers: only ASCII bytes are read as digits, letters or blanks, whatever follows.

#include "platform/text/Ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(AsciiTest, ReadsHexDigitsOfEitherCaseOnly) {
  struct Case {
    char c;
    int value;
  };
  const Case cases[] = {
      {'0', 0},  {'9', 9},   {'a', 10}, {'f', 15},    {'A', 10},    {'F', 15},
      {'/', -1}, {':', -1},  {'@', -1}, {'G', -1},    {'`', -1},    {'g', -1},
      {' ', -1}, {'\0', -1}, {'x', -1}, {'\xa0', -1}, {'\xff', -1}, {'\xc3', -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "byte 0x" << std::hex << static_cast<int>(static_cast<unsigned char>(c.c)));
    EXPECT_EQ(platform::hexDigitValue(c.c), c.value);
  }
}

TEST(AsciiTest, LowercasesAsciiLettersAndKeepsEveryOtherByte) {
  struct Case {
    const char *name;
    std::string_view text;
    std::string_view lowered;
  };
  const Case cases[] = {
      {"empty", ""sv, ""sv},
      {"mixed case", "HTTPS://Example.COM"sv, "https://example.com"sv},
      {"letters' neighbours", "@AZ[`az{"sv, "@az[`az{"sv},
      {"digits and marks", ".WAV 0-9_"sv, ".wav 0-9_"sv},
      // Upper-case letters beyond ASCII stay: their UTF-8 bytes are not ASCII letters.
      {"UTF-8 kept", "\xc3\x89T\xc3\x89"sv, "\xc3\x89t\xc3\x89"sv},
      {"a zero byte inside", "A\0B"sv, "a\0b"sv},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::asciiLowercase(c.text), c.lowered);
    EXPECT_TRUE(platform::equalsIgnoringAsciiCase(c.text, c.lowered));
  }
}

TEST(AsciiTest, ComparesIgnoringTheCaseOfAsciiLettersOnly) {
  EXPECT_TRUE(platform::equalsIgnoringAsciiCase("Content-Length"sv, "content-LENGTH"sv));
  EXPECT_FALSE(platform::equalsIgnoringAsciiCase("Content-Length"sv, "Content-Lengths"sv));
  EXPECT_FALSE(platform::equalsIgnoringAsciiCase("@"sv, "`"sv)); // 'A' - 1 and 'a' - 1
  // "É" and "é" differ in a byte that is not an ASCII letter.
  EXPECT_FALSE(platform::equalsIgnoringAsciiCase("\xc3\x89"sv, "\xc3\xa9"sv));
}

TEST(AsciiTest, KnowsTheSixAsciiBlanksOnly) {
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_TRUE(platform::isAsciiWhitespace(c));
  }
  // The zero byte ends a C string but is no blank; 0x85 and 0xA0 are blanks only in Latin-1.
  for (const char c : {'\0', 'x', '\x1c', '\x1f', '\x7f', '\x85', '\xa0'}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
    EXPECT_FALSE(platform::isAsciiWhitespace(c));
  }
}

TEST(AsciiTest, TrimsTheGivenCharactersFromBothEnds) {
  struct Case {
    const char *name;
    std::string_view text;
    std::string_view characters;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"empty", ""sv, platform::kAsciiWhitespace, ""sv},
      {"blanks only", " \t\n\v\f\r"sv, platform::kAsciiWhitespace, ""sv},
      {"nothing to trim", "a b"sv, platform::kAsciiWhitespace, "a b"sv},
      {"every ASCII blank", "\r\n\t\v\f a \t b\f\v\t\n\r "sv, platform::kAsciiWhitespace,
       "a \t b"sv},
      {"one character", " x "sv, platform::kAsciiWhitespace, "x"sv},
      {"only the given set", "\r\n x \n\r"sv, " \t"sv, "\r\n x \n\r"sv},
      {"spaces and tabs", " \t x\r \t"sv, " \t"sv, "x\r"sv},
      {"a zero byte is not blank", "\0 x \0"sv, platform::kAsciiWhitespace, "\0 x \0"sv},
      // No-break spaces (U+00A0, U+3000) are not ASCII blanks.
      {"blanks beyond ASCII stay", "\xc2\xa0x\xe3\x80\x80"sv, platform::kAsciiWhitespace,
       "\xc2\xa0x\xe3\x80\x80"sv},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::trimmedAscii(c.text, c.characters), c.trimmed);
  }
  const std::string_view text = "  kept  ";
  const std::string_view trimmed = platform::trimmedAscii(text);
  EXPECT_EQ(trimmed.data(), text.data() + 2) << "the result is a view into the text";
}

} // namespace
