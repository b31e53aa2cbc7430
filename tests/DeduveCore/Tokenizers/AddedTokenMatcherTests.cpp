/*
 * Tests AddedTokenMatcher, which cuts added-token contents out of a text and returns the pieces in
 * order. A table fixes the rules for overlaps and for the strip and single-word flags. A
 * randomized test compares the matcher with an equivalent regular expression split by
 * splitKeepingLastGroup. A last test bounds the largest single allocation for a token of about a
 * mebibyte.
 */
#include "DeduveCore/Tokenizers/AddedTokenMatcher.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DeduveCore/Text/Regex.hpp"
#include "DeduveCore/Tokenizers/StringSplitting.hpp"
#include "bench/support/AllocationCounter.hpp"

namespace deduve {
namespace {

using Texts = std::vector<std::string>;
using Token = AddedTokenMatcher::Token;

// Wraps the output-parameter split so cases can compare a returned vector.
Texts split(const AddedTokenMatcher &matcher, std::string_view text) {
  Texts pieces;
  matcher.split(text, pieces);
  return pieces;
}

TEST(AddedTokenMatcher, CutsTokensOutHonouringTheirFlags) {
  struct Case {
    const char *name;
    std::vector<Token> tokens;
    std::string text;
    Texts pieces;
  };
  // Token braces give content, then lstrip, rstrip and single word. Stripped white space is
  // consumed and appears in no piece. A single-word token is not cut from inside a longer word
  // ("xab", "abx") but is cut next to punctuation, and a token made of punctuation is cut even
  // between letters.
  const Case cases[] = {
      {"longest first whatever the order",
       {{"<|a|>"}, {"<|ab|>"}},
       "x<|ab|>y<|a|>",
       {"x", "<|ab|>", "y", "<|a|>"}},
      {"leftmost wins over longer", {{"bc"}, {"abcd"}}, "xabcbc", {"xa", "bc", "bc"}},
      {"equal lengths keep document order", {{"ab"}, {"bc"}}, "abc", {"ab", "c"}},
      {"lstrip takes the white space before", {{"<s>", true}}, "hi \t <s>x", {"hi", "<s>", "x"}},
      {"lstrip takes Unicode white space", {{"<s>", true}}, "hi\u3000<s>", {"hi", "<s>"}},
      {"rstrip takes the white space after",
       {{"<s>", false, true}},
       "a<s> \n b",
       {"a", "<s>", "b"}},
      {"without strip the white space stays", {{"<s>"}}, "a <s> b", {"a ", "<s>", " b"}},
      {"single word inside a word",
       {{"ab", false, false, true}},
       "xab ab abx ab",
       {"xab ", "ab", " abx ", "ab"}},
      {"single word next to punctuation", {{"ab", false, false, true}}, "(ab)", {"(", "ab", ")"}},
      {"single word of punctuation", {{"<>", false, false, true}}, "a<>b", {"a", "<>", "b"}},
      {"empty content is ignored", {{""}, {"b"}}, "abc", {"a", "b", "c"}},
      {"no match", {{"<s>"}}, "plain", {"plain"}},
      {"empty text", {{"<s>"}}, "", {}},
      {"adjacent tokens", {{"<s>", true, true}}, "<s><s>  <s>", {"<s>", "<s>", "<s>"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split(AddedTokenMatcher(c.tokens), c.text), c.pieces);
  }
}

// The alternation the matcher stands for, as a regular expression.
Regex alternation(const std::vector<Token> &tokens) {
  // Longer contents come first so the alternation prefers the longest token at a position;
  // stable_sort keeps equal lengths in the given order, as the matcher does.
  std::vector<Token> sorted = tokens;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Token &a, const Token &b) {
    return a.content.size() > b.content.size(); // ASCII: bytes are clusters
  });
  std::string pattern;
  for (const Token &token : sorted) {
    if (!pattern.empty())
      pattern += '|';
    // The \s* for lstrip and rstrip sits outside the capture group, so the white space is matched
    // but is not part of the token piece.
    pattern += token.lstrip ? R"(\s*()" : "(";
    pattern += Regex::escape(token.content);
    pattern += token.rstrip ? R"()\s*)" : ")";
  }
  return Regex(pattern);
}

TEST(AddedTokenMatcher, AgreesWithTheRegularExpressionAlternation) {
  // A fixed seed makes every round reproducible.
  std::mt19937 random(5);
  const std::string alphabet = "ab<> ";
  const auto randomText = [&](int maximum) {
    std::string text;
    // Text length is drawn from 0 to maximum inclusive.
    const int length = static_cast<int>(random() % static_cast<unsigned>(maximum + 1));
    for (int i = 0; i < length; ++i)
      text += alphabet[random() % alphabet.size()];
    return text;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Token> tokens;
    const int count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) {
      std::string content;
      // Contents are drawn again until they are non-empty and have no leading or trailing space.
      while (content.empty() || content.front() == ' ' || content.back() == ' ')
        content = randomText(4);
      // A content drawn twice is skipped, so a round may hold fewer than count tokens.
      if (std::none_of(tokens.begin(), tokens.end(),
                       [&](const Token &t) { return t.content == content; }))
        tokens.push_back(Token{content, random() % 2 == 0, random() % 2 == 0});
    }
    const AddedTokenMatcher matcher(tokens);
    const Regex regex = alternation(tokens);
    for (int t = 0; t < 10; ++t) {
      const std::string text = randomText(14);
      if (text.empty())
        continue;
      SCOPED_TRACE("text '" + text + "'");
      EXPECT_EQ(split(matcher, text), splitKeepingLastGroup(text, regex));
    }
  }
}

// A tokenizer document may hold an added token of megabytes: the matcher's tree costs a few
// nodes per token, not one per byte (which took some 70 bytes for every byte of the token).
TEST(AddedTokenMatcher, ALongTokenCostsAboutItsOwnSize) {
  // Worked size: "<|" plus 262144 copies of "long" first reaches 1048578 ≥ 2^20 bytes, and "|>"
  // brings the token to 1048580.
  const std::size_t size = std::size_t{1} << 20;
  std::string longToken = "<|";
  while (longToken.size() < size)
    longToken += "long";
  longToken += "|>";
  const std::vector<Token> tokens = {
      {longToken}, {longToken.substr(0, size / 2) + "x"}, {"<|long"}, {"<|lo"}, {"<|"}};
  // Traced: after "b", "<|lon" matches only "<|lo", leaving "n"; "<|longx" matches "<|long", then
  // "x"; the final half prefix plus "x" is itself a token.
  const std::string text = "a" + longToken + "b<|lon<|longx" + longToken.substr(0, size / 2) + "x";
  std::vector<std::string> pieces;
  {
    // No single block larger than twice the token (its own copy may need one).
    const mqbench::AllocationLimit limit(2 * size);
    const AddedTokenMatcher matcher(tokens);
    matcher.split(text, pieces);
    // Any single allocation above 2 MiB would have been refused and counted here.
    EXPECT_EQ(limit.refused(), 0u) << "asked for " << limit.largestRefused() << " bytes";
  }
  const Texts expected = {"a", longToken, "b", "<|lo",
                          "n", "<|long",  "x", longToken.substr(0, size / 2) + "x"};
  EXPECT_EQ(pieces, expected);
}

} // namespace
} // namespace deduve
