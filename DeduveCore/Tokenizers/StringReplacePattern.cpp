/*
 * Replaces a literal string or a regular expression in text with a fixed replacement. A pattern is
 * built either directly or from a document whose "content" is the replacement and whose "pattern"
 * holds a "String" or a "Regex". replaceOccurrences is the literal search-and-replace used here
 * and by the tokenizer's clean-up.
 */
#include "DeduveCore/Tokenizers/StringReplacePattern.hpp"

#include "DeduveCore/Support/Config.hpp"
#include "DeduveCore/Tokenizers/StageConfigurationError.hpp"
#include "DeduveCore/Tokenizers/StringSplitting.hpp"
#include "platform/text/Excerpt.hpp"

namespace deduve {

StringReplacePattern::StringReplacePattern(std::variant<Literal, Regex> pattern,
                                           std::string replacement)
    : pattern_(std::move(pattern)), replacement_(std::move(replacement)) {}

StringReplacePattern StringReplacePattern::string(std::string text, std::string replacement) {
  return StringReplacePattern(Literal{std::move(text)}, std::move(replacement));
}

StringReplacePattern StringReplacePattern::regexp(std::string_view pattern,
                                                  std::string replacement) {
  try {
    // A pattern that cannot be compiled becomes a StageConfigurationError that quotes an excerpt
    // of it.
    return StringReplacePattern(documentPattern(pattern), std::move(replacement));
  } catch (const RegexError &) {
    throw StageConfigurationError("Cannot build regexp from " + platform::excerpt(pattern));
  }
}

std::optional<StringReplacePattern> StringReplacePattern::fromConfig(const Config &config) {
  std::optional<std::string> content = config["content"].stringValue();
  // Without a string "content" the pattern is not read at all.
  if (!content)
    return std::nullopt;
  const Config pattern = config["pattern"];
  // "String" is tried before "Regex", so a document holding both is treated as a literal.
  if (auto text = pattern["String"].stringValue())
    return string(std::move(*text), std::move(*content));
  if (auto regex = pattern["Regex"].stringValue())
    return regexp(*regex, std::move(*content));
  // A pattern that has neither member gives no replacement, not an error.
  return std::nullopt;
}

std::string StringReplacePattern::replace(std::string_view text) const {
  if (const auto *regex = std::get_if<Regex>(&pattern_))
    return tokenizerSearch([&] { return regex->replaceAll(text, replacement_); });
  return replaceOccurrences(text, std::get<Literal>(pattern_).text, replacement_);
}

std::string replaceOccurrences(std::string_view text, std::string_view target,
                               std::string_view replacement) {
  // An empty target would be found at the same position over and over and the loop would never
  // end, so the text is returned unchanged.
  if (target.empty())
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // Matches do not overlap and are taken left to right: "aaa" with target "aa" and replacement "b"
  // gives "ba".
  for (std::size_t found = text.find(target); found != std::string_view::npos;
       found = text.find(target, start)) {
    out.append(text.substr(start, found - start));
    out.append(replacement);
    // The search resumes after the match in the input, so replacement text is never searched
    // again.
    start = found + target.size();
  }
  out.append(text.substr(start));
  return out;
}

} // namespace deduve
