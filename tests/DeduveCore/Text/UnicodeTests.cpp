/*
 * Tests the Unicode helpers on UTF-8 strings: normalization forms, full case mapping, diacritic
 * folding, character property predicates, white-space trimming and grapheme segmentation.
 * Ill-formed bytes are expected to read as U+FFFD rather than throw, and trimming keeps them where
 * they stand.
 */
#include "DeduveCore/Text/Unicode.hpp"

#include <gtest/gtest.h>

namespace deduve {
namespace {

TEST(UnicodeTests, NormalizationForms) {
  const std::string precomposed = "\xC3\xA9";    // é
  const std::string decomposed = "e\xCC\x81";    // e + combining acute
  const std::string ligature = "\xEF\xAC\x81";   // ﬁ
  const std::string fullwidthA = "\xEF\xBC\xA1"; // Ａ
  struct Case {
    std::string input;
    NormalizationForm form;
    std::string expected;
  };
  // Compatibility mappings such as the ligature and the full-width letter apply only in the K
  // forms; NFC keeps the ligature unchanged, and the empty string stays empty.
  const Case cases[] = {
      {decomposed, NormalizationForm::nfc, precomposed},
      {precomposed, NormalizationForm::nfd, decomposed},
      {ligature, NormalizationForm::nfc, ligature},
      {ligature, NormalizationForm::nfkc, "fi"},
      {fullwidthA + decomposed, NormalizationForm::nfkc, "A" + precomposed},
      {fullwidthA + precomposed, NormalizationForm::nfkd, "A" + decomposed},
      {"", NormalizationForm::nfkc, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalize(c.input, c.form), c.expected);
  }
}

TEST(UnicodeTests, LowercaseIsFullAndLocaleIndependent) {
  // Only the cased letters change; the two-byte capital maps to its two-byte small form.
  EXPECT_EQ(lowercase("HeLLo W\xC3\x96RLD"), "hello w\xC3\xB6rld");
  // Capital I with dot above lower-cases to two scalars (i + combining dot) in the root locale.
  EXPECT_EQ(lowercase("\xC4\xB0"), "i\xCC\x87");
  // Final sigma.
  EXPECT_EQ(lowercase("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  EXPECT_EQ(lowercase("I"), "i");
}

TEST(UnicodeTests, UppercaseIsFullAndLocaleIndependent) {
  EXPECT_EQ(uppercase("hello w\xC3\xB6rld"), "HELLO W\xC3\x96RLD");
  // Sharp s upper-cases to two letters; dotless rules of Turkish do not apply.
  EXPECT_EQ(uppercase("\xC3\x9F"), "SS");
  // Plain ASCII i becomes I, not a dotted capital.
  EXPECT_EQ(uppercase("i"), "I");
}

TEST(UnicodeTests, FoldDiacriticsRemovesMarksOnly) {
  // Marks are dropped and base letters kept, so the precomposed letters come out as plain ASCII.
  EXPECT_EQ(foldDiacritics("H\xC3\xA9llo na\xC3\xAFve"), "Hello naive");
  // The ligature carries no marks, so it comes back unchanged: folding does not apply
  // compatibility mappings.
  EXPECT_EQ(foldDiacritics("\xEF\xAC\x81"), "\xEF\xAC\x81");
}

TEST(UnicodeTests, IllFormedInputReadsAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // 0xFF never occurs in well-formed UTF-8, so that byte alone becomes one U+FFFD between its
  // neighbours.
  EXPECT_EQ(normalize("a\xFF"
                      "b",
                      NormalizationForm::nfkc),
            "a" + fffd + "b");
  // A three-byte sequence cut after two bytes becomes a single U+FFFD.
  EXPECT_EQ(lowercase("A\xE2\x96"), "a" + fffd);
  EXPECT_EQ(foldDiacritics("\xC3"), fffd);
  // Each ill-formed byte counts as its own cluster: 1 + 2 = 3.
  EXPECT_EQ(graphemeCount("a\xFF\xFE"), 3u);
}

TEST(UnicodeTests, CharacterProperties) {
  struct Case {
    char32_t scalar;
    bool whiteSpace, spaceSeparator, punctuation;
  };
  // Space separators are a subset of white space: tab, line feed and U+2028 are white space but
  // not separators, U+200B is neither, and $ is a currency symbol, not punctuation.
  const Case cases[] = {
      {U' ', true, true, false},        {U'\t', true, false, false},
      {U'\n', true, false, false},      {U'\u3000', true, true, false},
      {U'\u00A0', true, true, false},   {U'\u2028', true, false, false},
      {U'\u200B', false, false, false}, {U'a', false, false, false},
      {U',', false, false, true},       {U'\u00BF', false, false, true},
      {U'$', false, false, false},      {U'\u3001', false, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.scalar));
    EXPECT_EQ(isWhiteSpace(c.scalar), c.whiteSpace);
    EXPECT_EQ(isSpaceSeparator(c.scalar), c.spaceSeparator);
    EXPECT_EQ(isPunctuation(c.scalar), c.punctuation);
  }
  // Control, format and private-use scalars all count as the other category.
  EXPECT_TRUE(isOtherCategory(U'\u0007'));
  EXPECT_TRUE(isOtherCategory(U'\u200B'));
  EXPECT_TRUE(isOtherCategory(U'\uE000'));
  EXPECT_FALSE(isOtherCategory(U'a'));
}

TEST(UnicodeTests, TrimmingWhiteSpaceDropsEveryWhiteSpaceScalarAtBothEndsOnly) {
  struct Case {
    std::string text, expected;
  };
  // Only the ends are trimmed, so white space inside stays, and zero-width space is not white
  // space, so it survives at both ends.
  const Case cases[] = {
      {"  spaced \t out \n", "spaced \t out"},
      {"\r\n\xE3\x80\x80wide\xE2\x80\x83", "wide"},   // CR LF, U+3000 ... U+2003
      {"\xC2\x85next line\xE2\x80\xA8", "next line"}, // U+0085 ... U+2028
      {"\xE2\x80\x8Bzero width\xE2\x80\x8B", "\xE2\x80\x8Bzero width\xE2\x80\x8B"},
      {" \n\t ", ""},
      {"", ""},
      // Ill-formed bytes are not white space: they stay, and so does the space between them.
      {"\xE3 \x80\x80", "\xE3 \x80\x80"},
      {" \xFF ", "\xFF"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trimmingWhiteSpace(c.text), c.expected);
  }
}

TEST(UnicodeTests, GraphemeClustersKeepCombiningSequencesAndCrLfTogether) {
  const std::string text = "e\xCC\x81\r\nx\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"; // é CRLF x 🇫🇷
  const auto clusters = graphemes(text);
  ASSERT_EQ(clusters.size(), 4u);
  EXPECT_EQ(clusters[0], "e\xCC\x81");
  EXPECT_EQ(clusters[1], "\r\n");
  EXPECT_EQ(clusters[2], "x");
  EXPECT_EQ(clusters[3], "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
  EXPECT_EQ(graphemeCount(text), 4u);
  EXPECT_EQ(graphemeCount(""), 0u);
  // From 0 the first cluster is e plus a two-byte combining mark, ending at byte 3; from 3, CR LF
  // spans two bytes and ends at 5.
  EXPECT_EQ(nextGraphemeBoundary(text, 0), 3u);
  EXPECT_EQ(nextGraphemeBoundary(text, 3), 5u);
  // At the end of the text the next boundary is the end itself.
  EXPECT_EQ(nextGraphemeBoundary(text, text.size()), text.size());
}

} // namespace
} // namespace deduve
