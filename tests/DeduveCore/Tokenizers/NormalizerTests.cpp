/*
 * Checks that makeNormalizer turns a JSON configuration into the right normalizer class, refuses
 * unknown types, broken sequences and bad patterns with fixed messages, and that each built
 * normalizer maps sample text to the expected output. Configurations are parsed with
 * stagetest::cfg, and refusals are read back as message strings through stagetest::refusal. The
 * text cases live in one table that drives a parameterized suite named after each case.
 */
#include "DeduveCore/Tokenizers/Normalizer.hpp"

#include <gtest/gtest.h>

#include "tests/DeduveCore/Tokenizers/StageTestSupport.hpp"

namespace deduve {
namespace {

using stagetest::cfg;
using stagetest::refusal;

// Each case pairs a configuration with a predicate on the built pointer. dynamic_cast of a null
// pointer gives null, so a missing result fails just as a wrong subclass does. Both "Bert" and
// "BertNormalizer" must yield a BertNormalizer.
TEST(NormalizerTests, FactoryBuildsEveryTypeName) {
  const struct {
    const char *json;
    bool (*check)(const Normalizer *);
  } cases[] = {
      {R"({"type": "Sequence", "normalizers": []})",
       [](const Normalizer *n) { return dynamic_cast<const NormalizerSequence *>(n) != nullptr; }},
      {R"({"type": "Prepend"})",
       [](const Normalizer *n) { return dynamic_cast<const PrependNormalizer *>(n) != nullptr; }},
      {R"({"type": "Replace"})",
       [](const Normalizer *n) { return dynamic_cast<const ReplaceNormalizer *>(n) != nullptr; }},
      {R"({"type": "Lowercase"})",
       [](const Normalizer *n) { return dynamic_cast<const LowercaseNormalizer *>(n) != nullptr; }},
      {R"({"type": "NFD"})",
       [](const Normalizer *n) { return dynamic_cast<const NFDNormalizer *>(n) != nullptr; }},
      {R"({"type": "NFC"})",
       [](const Normalizer *n) { return dynamic_cast<const NFCNormalizer *>(n) != nullptr; }},
      {R"({"type": "NFKD"})",
       [](const Normalizer *n) { return dynamic_cast<const NFKDNormalizer *>(n) != nullptr; }},
      {R"({"type": "NFKC"})",
       [](const Normalizer *n) { return dynamic_cast<const NFKCNormalizer *>(n) != nullptr; }},
      {R"({"type": "Bert"})",
       [](const Normalizer *n) { return dynamic_cast<const BertNormalizer *>(n) != nullptr; }},
      {R"({"type": "BertNormalizer"})",
       [](const Normalizer *n) { return dynamic_cast<const BertNormalizer *>(n) != nullptr; }},
      {R"({"type": "Precompiled", "precompiled_charsmap": "AAAA"})",
       [](const Normalizer *n) {
         return dynamic_cast<const PrecompiledNormalizer *>(n) != nullptr;
       }},
      {R"({"type": "StripAccents"})",
       [](const Normalizer *n) {
         return dynamic_cast<const StripAccentsNormalizer *>(n) != nullptr;
       }},
      {R"({"type": "Strip"})",
       [](const Normalizer *n) { return dynamic_cast<const StripNormalizer *>(n) != nullptr; }},
  };
  for (const auto &c : cases) {
    // Names the failing JSON in the report, since all cases share one loop.
    SCOPED_TRACE(c.json);
    const auto normalizer = makeNormalizer(cfg(c.json));
    EXPECT_TRUE(c.check(normalizer.get()));
  }
  // A null configuration, a dictionary without "type", and a non-string "type" all give a null
  // pointer rather than a refusal; an unknown string type is refused instead, as the next test
  // shows.
  EXPECT_EQ(makeNormalizer(nullptr), nullptr);
  EXPECT_EQ(makeNormalizer(cfg(R"({"lowercase": true})")), nullptr);
  EXPECT_EQ(makeNormalizer(cfg(R"({"type": ["NFC"]})")), nullptr);
}

// Type names match exactly: a different case, a trailing space, the empty string and a plural are
// each refused, with the type quoted after the fixed prefix.
TEST(NormalizerTests, RefusesUnknownTypesBrokenSequencesAndBadPatterns) {
  for (const char *type : {"nfkc", "Bert ", "", "Sequences"}) {
    SCOPED_TRACE(type);
    // Built with Config::dictionary rather than parsed JSON, so the loop's string, including the
    // empty one, goes in unchanged.
    const Config config = Config::dictionary({{"type", type}});
    EXPECT_EQ(refusal([&] { makeNormalizer(config); }),
              std::string("Unsupported Normalizer type: ") + type);
  }
  // A Sequence without "normalizers" is refused, whereas an empty list is accepted by the factory
  // test above.
  EXPECT_EQ(refusal([] { makeNormalizer(cfg(R"({"type": "Sequence"})")); }),
            "No normalizers in Sequence");
  // An unknown inner type refuses the whole sequence with the inner normalizer's own message.
  EXPECT_EQ(refusal([] {
              makeNormalizer(cfg(R"({"type": "Sequence", "normalizers": [{"type": "nfc"}]})"));
            }),
            "Unsupported Normalizer type: nfc");
  // Regex patterns are compiled when the normalizer is built, so a malformed one fails inside
  // makeNormalizer, not later when text is normalized.
  EXPECT_EQ(refusal([] {
              makeNormalizer(
                  cfg(R"({"type": "Replace", "pattern": {"Regex": "[a-"}, "content": ""})"));
            }),
            "Cannot build regexp from [a-");
}

// The type and pattern come from a downloaded document: a message quotes only an excerpt of
// them, with control characters shown as escapes.
TEST(NormalizerTests, RefusalsQuoteOnlyAnExcerptOfTheDocument) {
  // Six leading bytes, two of them control characters, plus 3000 letters give the 3006 bytes the
  // message reports at its end.
  const std::string type = "\x1b]0;x\x07" + std::string(3000, 't');
  const std::string typeRefusal = refusal([&] {
    makeNormalizer(Config::dictionary({{"type", type}}));
  });
  EXPECT_LT(typeRefusal.size(), 200u) << typeRefusal;
  // Control bytes are shown as uppercase \xHH escapes while printable bytes stay as they are, and
  // the excerpt is cut well before the 200-byte bound.
  EXPECT_TRUE(typeRefusal.starts_with("Unsupported Normalizer type: \\x1B]0;x\\x07ttt"))
      << typeRefusal;
  EXPECT_TRUE(typeRefusal.ends_with("... (3006 bytes)")) << typeRefusal;

  // The Replace pattern goes through the same excerpting, so a long regex with a control byte
  // yields a bounded, escaped message too.
  const Config replace = Config::dictionary(
      {{"type", "Replace"},
       {"pattern", Config::dictionary({{"Regex", "[\x1b" + std::string(3000, 'p')}})},
       {"content", ""}});
  const std::string patternRefusal = refusal([&] { makeNormalizer(replace); });
  EXPECT_LT(patternRefusal.size(), 200u) << patternRefusal;
  EXPECT_TRUE(patternRefusal.starts_with("Cannot build regexp from [\\x1Bppp")) << patternRefusal;
}

// Flags are read in the order clean text, Chinese characters, strip accents, lowercase. When
// strip_accents is unset or null it follows lowercase; an explicit value overrides it.
TEST(NormalizerTests, BertOptionsAndDefaults) {
  const auto bert = [](const char *json) {
    auto built = makeNormalizer(cfg(json));
    // Dereferences the cast result directly, so each configuration here must build a
    // BertNormalizer.
    const auto &b = *dynamic_cast<const BertNormalizer *>(built.get());
    return std::vector<bool>{b.shouldCleanText(), b.shouldHandleChineseChars(),
                             b.shouldStripAccents(), b.shouldLowercase()};
  };
  using Flags = std::vector<bool>;
  EXPECT_EQ(bert(R"({"type": "Bert"})"), Flags({true, true, true, true}));
  // Turning lowercase off also turns accent stripping off, because strip_accents was not given.
  EXPECT_EQ(bert(R"({"type": "Bert", "lowercase": false})"), Flags({true, true, false, false}));
  EXPECT_EQ(bert(R"({"type": "Bert", "lowercase": false, "strip_accents": true})"),
            Flags({true, true, true, false}));
  // A null strip_accents counts as unset, and the string "f" reads as false, so both last flags
  // are off.
  EXPECT_EQ(bert(R"({"type": "Bert", "strip_accents": null, "lowercase": "f"})"),
            Flags({true, true, false, false}));
  // Zero and the string "false" both read as false for the first two options.
  EXPECT_EQ(bert(R"({"type": "Bert", "clean_text": 0, "handle_chinese_chars": "false"})"),
            Flags({false, false, true, true}));
  // The camel-case key is not recognised, so every flag keeps its default of true.
  EXPECT_EQ(bert(R"({"type": "Bert", "cleanText": "yes"})"), Flags({true, true, true, true}));
}

// One row of the text table: the test's name, a JSON configuration, the input and the exact
// expected output.
struct NormalizeCase {
  const char *name;
  const char *config;
  std::string text;
  std::string expected;
};

class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, Text) {
  const NormalizeCase &c = GetParam();
  const auto normalizer = makeNormalizer(cfg(c.config));
  // ASSERT stops the case before the null pointer would be dereferenced below.
  ASSERT_NE(normalizer, nullptr);
  EXPECT_EQ((*normalizer)(c.text), c.expected);
}

// Covers, among others: Bert placing spaces around Chinese characters and turning CR LF into one
// space; Precompiled normalizing without any charsmap given; StripAccents giving NFKC results;
// Prepend on empty input; Replace left inert when it lacks a pattern or content; regex templates
// using $1; and a Sequence applying Prepend before Replace while skipping an entry that has no
// type.
const NormalizeCase kNormalizeCases[] = {
    {"bertDefaults", R"({"type": "BertNormalizer"})", "H\xC3\xA9llo\tWORLD", "hello world"},
    {"bertChinese", R"({"type": "Bert"})", "日本", " 日  本 "},
    {"bertChineseExtensionB", R"({"type": "Bert"})", "a\xF0\xA0\x80\x80", "a \xF0\xA0\x80\x80 "},
    {"bertKeepsCaseAndAccents", R"({"type": "Bert", "lowercase": false})", "H\xC3\xA9llo",
     "H\xC3\xA9llo"},
    {"bertStripsOnlyCombiningDiacriticsBlock",
     R"({"type": "Bert", "lowercase": false, "strip_accents": true})",
     "H\xC3\xA9llo \xE0\xA4\x95\xE0\xA4\xBF", "Hello \xE0\xA4\x95\xE0\xA4\xBF"},
    {"bertCleanTextCrLfIsOneSpace", R"({"type": "Bert"})", "a\r\nb\rc\nd", "a b c d"},
    {"bertCleanTextRemovesControls", R"({"type": "Bert"})",
     std::string("a\x07") + "b\xE2\x80\x8B" + "c\xEF\xBF\xBD" + std::string(1, '\0') + "d", "abcd"},
    {"bertWithoutCleanText", R"({"type": "Bert", "clean_text": false})", "a\tb", "a\tb"},
    {"precompiledSpaces", R"({"type": "Precompiled"})",
     "a\xE2\x80\x8B"
     "b\nc\xE2\x96\x81"
     "d",
     "a b c d"},
    {"precompiledRemovesControls", R"({"type": "Precompiled"})",
     "a\x07"
     "b\x1F"
     "c\x7F"
     "d\xC2\x8F"
     "e",
     "abcde"},
    {"precompiledKeepsNulAndOtherC1", R"({"type": "Precompiled"})",
     std::string("a") + std::string(1, '\0') +
         "\xC2\x80"
         "b",
     std::string("a") + std::string(1, '\0') +
         "\xC2\x80"
         "b"},
    {"precompiledNfkc", R"({"type": "Precompiled"})", "\xEF\xBC\xA1\xEF\xAC\x81", "Afi"},
    {"precompiledKeepsFullwidthTilde", R"({"type": "Precompiled"})",
     "a\xEF\xBD\x9E\xEF\xBD\x9E"
     "b",
     "a\xEF\xBD\x9E"
     "b"},
    {"precompiledDropsOuterTildes", R"({"type": "Precompiled"})",
     "\xEF\xBD\x9E\xEF\xBC\xA1\xEF\xBD\x9E", "A"},
    {"stripAccentsIsNfkc", R"({"type": "StripAccents"})", "\xEF\xAC\x81 e\xCC\x81 \xC3\xA9",
     "fi \xC3\xA9 \xC3\xA9"},
    {"prependToEmpty", R"({"type": "Prepend", "prepend": "▁"})", "", "▁"},
    {"prependWithoutValue", R"({"type": "Prepend"})", "abc", "abc"},
    {"replaceString", R"({"type": "Replace", "pattern": {"String": " "}, "content": "▁"})",
     "a b  c", "a▁b▁▁c"},
    {"replaceWithoutContent", R"({"type": "Replace", "pattern": {"String": " "}})", "a b", "a b"},
    {"replaceWithoutPattern", R"({"type": "Replace", "content": "x"})", "a b", "a b"},
    {"replaceRegex", R"({"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "})",
     "a   b  c", "a b c"},
    {"replaceRegexTemplate",
     R"j({"type": "Replace", "pattern": {"Regex": "(\\d+)"}, "content": "<$1>"})j", "a12b3",
     "a<12>b<3>"},
    {"lowercase", R"({"type": "Lowercase"})",
     "\xC3\x80"
     "BC \xCE\xA3",
     "\xC3\xA0"
     "bc \xCF\x83"},
    {"nfd", R"({"type": "NFD"})", "\xC3\xA9", "e\xCC\x81"},
    {"nfc", R"({"type": "NFC"})", "e\xCC\x81", "\xC3\xA9"},
    {"nfkd", R"({"type": "NFKD"})", "\xEF\xAC\x81\xC3\xA9", "fie\xCC\x81"},
    {"nfkc", R"({"type": "NFKC"})",
     "\xEF\xAC\x81"
     "e\xCC\x81",
     "fi\xC3\xA9"},
    {"stripBoth", R"({"type": "Strip"})", " \t a b \xE3\x80\x80\n", "a b"},
    {"stripRightOnly", R"({"type": "Strip", "strip_left": false})", "  a  ", "  a"},
    {"stripLeftOnly", R"({"type": "Strip", "strip_right": false})", "  a  ", "a  "},
    {"stripAllSpace", R"({"type": "Strip"})", " \r\n ", ""},
    {"sequence",
     R"({"type": "Sequence", "normalizers": [{"type": "Prepend", "prepend": "▁"}, {"type": "Replace", "pattern": {"String": " "}, "content": "▁"}, {"no": "type"}]})",
     "a b", "▁a▁b"},
    {"emptySequence", R"({"type": "Sequence", "normalizers": []})", "A b", "A b"},
};

// Each case's name field becomes the test name, so names must be unique and valid test
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizeTest, ::testing::ValuesIn(kNormalizeCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace deduve
