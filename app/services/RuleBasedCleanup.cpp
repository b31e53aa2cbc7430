/*
 * Cleans dictated text in three regex passes run in order: spoken punctuation words become marks,
 * filler words are removed, then spacing and doubled or stray marks are tidied and the first
 * character is capitalised. Each pass's expressions are compiled once, on first use, into a
 * function-local static list. They are applied in table order, each rewriting the whole text
 * before the next sees it.
 */
#include "app/services/RuleBasedCleanup.hpp"

#include "DeduveCore/Text/Regex.hpp"
#include "DeduveCore/Text/Unicode.hpp"
#include "DeduveCore/Text/Utf8.hpp"

#include <array>
#include <optional>
#include <vector>

namespace murmurquill {
namespace {

struct Rule {
  const char *pattern;
  const char *replacement;
};

constexpr std::array<Rule, 12> kSpokenPunctuationRules{{
    {"new paragraph", "\n\n"},
    {"new line", "\n"},
    {"open parenthesis|open paren", "("},
    {"close parenthesis|close paren", ")"},
    {"question mark", "?"},
    {"exclamation point|exclamation mark", "!"},
    {"full stop", "."},
    {"semicolon", ";"},
    {"colon", ":"},
    {"comma", ","},
    {"period", "."},
    {"dash", " \xE2\x80\x94 "},
}};

// "uh-huh" must come before "uh": a hyphen is a word boundary, so \buh\b would also match the
// first half of "uh-huh" and leave "-huh" behind.
constexpr std::array<const char *, 6> kFillerWords{"uh-huh", "you know", "um", "uh", "hmm", "mhm"};

// Rule one pulls a mark onto the word before it. Rule four drops a comma or semicolon before an
// end mark, so "yes, ." becomes "yes,." and then "yes.". The last rule collapses blank runs but
// not newlines, so the breaks from "new paragraph" survive.
constexpr std::array<Rule, 6> kTidyRules{{
    {"\\s+([.,;:?!])", "$1"},
    {"\\.{2,}", "."},
    {",{2,}", ","},
    {"[,;]\\s*([.?!])", "$1"},
    {"^[,;]\\s*", ""},
    {"[^\\S\\n]+", " "},
}};

// A compiled expression and its replacement; an expression that does not compile is skipped.
struct Replacement {
  std::optional<deduve::Regex> regex;
  std::string replacement;

  void apply(std::string &text) const {
    if (regex) {
      text = regex->replaceAll(text, replacement);
    }
  }
};

Replacement compile(const std::string &pattern, std::string replacement, bool caseInsensitive) {
  Replacement compiled;
  compiled.replacement = std::move(replacement);
  try {
    compiled.regex.emplace(pattern, deduve::Regex::Options{.caseInsensitive = caseInsensitive});
  } catch (const deduve::RegexError &) {
    compiled.regex.reset();
  }
  return compiled;
}

const std::vector<Replacement> &spokenPunctuation() {
  static const std::vector<Replacement> rules = [] {
    std::vector<Replacement> out;
    for (const auto &rule : kSpokenPunctuationRules) {
      // The group makes both \b apply to every alternative, so "Comma" matches while "commas" does
      // not.
      out.push_back(compile(std::string("\\b(") + rule.pattern + ")\\b",
                            deduve::Regex::escape(rule.replacement),
                            /*caseInsensitive=*/true));
    }
    return out;
  }();
  return rules;
}

const std::vector<Replacement> &fillerWords() {
  static const std::vector<Replacement> rules = [] {
    std::vector<Replacement> out;
    for (const char *word : kFillerWords) {
      // The pattern also eats one comma and the spaces after the word, so "Um, so" becomes "so",
      // which tidying then capitalises.
      out.push_back(compile("\\b" + deduve::Regex::escape(word) + "\\b,?\\s*", "",
                            /*caseInsensitive=*/true));
    }
    return out;
  }();
  return rules;
}

const std::vector<Replacement> &tidyRules() {
  static const std::vector<Replacement> rules = [] {
    std::vector<Replacement> out;
    for (const auto &rule : kTidyRules) {
      out.push_back(compile(rule.pattern, rule.replacement, /*caseInsensitive=*/false));
    }
    return out;
  }();
  return rules;
}

// Upper-cases the first character (grapheme cluster) when it is lower-case: it changes when
// upper-cased and not when lower-cased.
std::string capitalisedFirst(const std::string &text) {
  if (text.empty()) {
    return text;
  }
  // Working on the whole first grapheme cluster keeps a letter and its combining marks together
  // when upper-casing.
  const std::size_t firstEnd = deduve::nextGraphemeBoundary(text, 0);
  const std::string_view first(text.data(), firstEnd);
  const std::string upper = deduve::uppercase(first);
  if (upper == first || deduve::lowercase(first) != first) {
    return text;
  }
  return upper + text.substr(firstEnd);
}

} // namespace

std::string applySpokenPunctuation(std::string_view text) {
  std::string out(text);
  for (const auto &rule : spokenPunctuation()) {
    rule.apply(out);
  }
  return out;
}

std::string removeFillerWords(std::string_view text) {
  std::string out(text);
  for (const auto &rule : fillerWords()) {
    rule.apply(out);
  }
  return out;
}

std::string tidyPunctuation(std::string_view text) {
  std::string out(text);
  for (const auto &rule : tidyRules()) {
    rule.apply(out);
  }
  // Trimming comes before capitalising, so a leading space left by the rules is not taken as the
  // first character: " hello" becomes "Hello".
  return capitalisedFirst(std::string(deduve::trimmingWhiteSpace(out)));
}

// For example, "hello comma world period" becomes "hello , world ." after spoken punctuation, and
// then "Hello, world." after tidying.
std::string ruleBasedCleanup(std::string_view text) {
  return tidyPunctuation(removeFillerWords(applySpokenPunctuation(text)));
}

} // namespace murmurquill
