// Excerpts of outside data in messages: short, whole characters, nothing a terminal acts on.

#include "platform/text/Excerpt.hpp"
#include "platform/text/Utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ExcerptTest, KeepsShortTextAndCutsLongTextAtACharacter) {
  struct Case {
    const char *name;
    std::string text;
    std::string excerpt;
  };
  const Case cases[] = {
      {"short", "model.bin", "model.bin"},
      {"control characters", "a\nb\x1b[2Jc\td\r\x7f", "a\\nb\\x1B[2Jc\\td\\r\\x7F"},
      {"C1 controls",
       "a\xc2\x85"
       "b\xc2\x9b"
       "c",
       "a\\u0085b\\u009Bc"},
      {"bidirectional overrides and isolates", "x\u202Eexe.txt\u2066y\u2069\u200F",
       "x\\u202Eexe.txt\\u2066y\\u2069\\u200F"},
      {"line and paragraph separators", "a\u2028b\u2029", "a\\u2028b\\u2029"},
      {"bytes that are not UTF-8",
       "a\xff"
       "b\xc3(\xed\xa0\x80",
       "a\\xFFb\\xC3(\\xED\\xA0\\x80"},
      {"printable characters beyond ASCII stay", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4"},
      // An escape takes room of the bound like any character, and is never cut in two.
      {"escapes filling the bound", std::string(16, '\x1b') + "z",
       [] {
         std::string shown;
         for (int i = 0; i < 16; ++i) {
           shown += "\\x1B";
         }
         return shown + "... (17 bytes)";
       }()},
      {"an escape split by the bound", std::string(62, 'x') + "\x1b",
       std::string(62, 'x') + "... (63 bytes)"},
      {"exactly the bound", std::string(64, 'x'), std::string(64, 'x')},
      {"one byte over", std::string(65, 'x'), std::string(64, 'x') + "... (65 bytes)"},
      // "é" is two bytes: a cut through it comes before it.
      {"a character split by the bound", std::string(63, 'x') + "\xc3\xa9",
       std::string(63, 'x') + "... (65 bytes)"},
      {"a character just within the bound", std::string(62, 'x') + "\xc3\xa9y",
       std::string(62, 'x') + "\xc3\xa9... (65 bytes)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::excerpt(c.text), c.excerpt);
  }
}

TEST(ExcerptTest, BoundsMessagesKeepingTheirStartAndEnd) {
  EXPECT_EQ(platform::boundedMessage("short"), "short");
  const std::string message = "parse error: last read: '" + std::string(1 << 20, '7') + "e'";
  const std::string bounded = platform::boundedMessage(message);
  EXPECT_LE(bounded.size(), platform::kMessageBytes);
  EXPECT_TRUE(bounded.starts_with("parse error: last read: '777")) << bounded;
  EXPECT_TRUE(bounded.ends_with("777e'")) << bounded;
  EXPECT_NE(bounded.find("(1048603 bytes)"), std::string::npos) << bounded;
}

TEST(ExcerptTest, BoundedMessagesShowControlsAndBadBytesAsEscapes) {
  EXPECT_EQ(platform::boundedMessage("bad \x1b]0;title\x07 \xc2\x9b \u202E \xff end"),
            "bad \\x1B]0;title\\x07 \\u009B \\u202E \\xFF end");
  // Escapes that make a short message long still keep it within the bound, its ends shown.
  const std::string message = "start " + std::string(400, '\x1b') + " end\xff";
  const std::string bounded = platform::boundedMessage(message);
  EXPECT_LE(bounded.size(), platform::kMessageBytes);
  EXPECT_TRUE(bounded.starts_with("start \\x1B")) << bounded;
  EXPECT_TRUE(bounded.ends_with("\\x1B end\\xFF")) << bounded;
  EXPECT_NE(bounded.find("(411 bytes)"), std::string::npos) << bounded;
  EXPECT_EQ(bounded.find('\x1b'), std::string::npos) << bounded;
  // A tail that starts inside a character starts at the next one.
  const std::string wide =
      std::string(1000, 'a') + std::string(300, 'z') + "\xe2\x82\xac" + std::string(222, 'b');
  const std::string cut = platform::boundedMessage(wide);
  EXPECT_TRUE(platform::isValidUtf8(cut)) << cut;
}

} // namespace
