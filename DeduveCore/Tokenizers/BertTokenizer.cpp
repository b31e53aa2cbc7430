/*
 * Tokenizes text in three stages. BertTokenizer::tokenize first pads each CJK ideograph with
 * spaces. BasicTokenizer then cuts the result into words at separators and around punctuation, and
 * WordpieceTokenizer cuts each word into the longest vocabulary pieces. Both splitting stages walk
 * grapheme clusters and judge each cluster by its first scalar, while word pieces are cut at
 * scalars. The constructor fills the ordered vocabulary from model.vocab and the added tokens, and
 * reads the lowercasing, CJK and special-token options from the configuration.
 */
#include "DeduveCore/Tokenizers/BertTokenizer.hpp"

#include <algorithm>

#include "DeduveCore/Support/Config.hpp"
#include "DeduveCore/Text/Unicode.hpp"
#include "DeduveCore/Text/Utf8.hpp"
#include "DeduveCore/Tokenizers/ConfigReading.hpp"
#include "DeduveCore/Tokenizers/OrderedVocabulary.hpp"
#include "DeduveCore/Tokenizers/TokenizerError.hpp"

namespace deduve {

namespace {

char32_t firstScalar(std::string_view character) {
  std::size_t offset = 0;
  return nextScalar(character, offset);
}

// True for scalars in the CJK ideograph blocks and their compatibility blocks. Only these get
// spaces around them, so kana and Hangul are not split one character at a time.
bool isChineseCharacter(char32_t scalar) {
  return (scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0x3400 && scalar <= 0x4DBF) ||
         (scalar >= 0x20000 && scalar <= 0x2A6DF) || (scalar >= 0x2A700 && scalar <= 0x2CEAF) ||
         (scalar >= 0xF900 && scalar <= 0xFAFF) || (scalar >= 0x2F800 && scalar <= 0x2FA1F);
}

// The white space that separates pieces: space separators and tab. Line breaks stay inside
// their piece.
bool isSeparator(char32_t scalar) { return scalar == U'\t' || isSpaceSeparator(scalar); }

// Every printable ASCII character that is not a letter, digit or space counts, so symbols such as
// "$", "+" and "`" are split off like ".", besides whatever isPunctuation accepts.
bool isBertPunctuation(char32_t scalar) {
  return (scalar >= 0x21 && scalar <= 0x2F) || (scalar >= 0x3A && scalar <= 0x40) ||
         (scalar >= 0x5B && scalar <= 0x60) || (scalar >= 0x7B && scalar <= 0x7E) ||
         isPunctuation(scalar);
}

// Calls `onCharacter(view)` for every grapheme cluster of `text`.
template <typename OnCharacter> void forEachCharacter(std::string_view text, OnCharacter &&f) {
  std::vector<std::size_t> boundaries;
  graphemeBoundaries(text, boundaries);
  for (std::size_t i = 1; i < boundaries.size(); ++i)
    f(text.substr(boundaries[i - 1], boundaries[i] - boundaries[i - 1]));
}

} // namespace

const std::vector<std::string> &BasicTokenizer::neverSplit() {
  static const std::vector<std::string> pieces{"[UNK]", "[SEP]", "[PAD]", "[CLS]", "[MASK]"};
  return pieces;
}

std::vector<std::string> BasicTokenizer::tokenize(std::string_view text) const {
  // Marks are stripped without recomposing what the decomposition split: Hangul syllables stay
  // as the jamo the vocabularies hold.
  const std::string folded = doLowerCase_ ? stripDiacritics(text) : std::string(text);

  std::vector<std::string> pieces;
  std::string current;
  forEachCharacter(folded, [&](std::string_view character) {
    // A cluster is judged by its first scalar, so a separator carrying combining marks is dropped
    // together with them. Consecutive separators leave empty pieces, which are skipped below.
    if (isSeparator(firstScalar(character))) {
      pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.append(character);
    }
  });
  pieces.push_back(std::move(current));

  std::vector<std::string> words;
  for (const std::string &piece : pieces) {
    if (piece.empty())
      continue;
    const auto &kept = neverSplit();
    // Reserved tokens are compared after diacritic stripping but before lowercasing, so "[CLS]"
    // stays whole while "[cls]" is split at its brackets.
    if (std::find(kept.begin(), kept.end(), piece) != kept.end()) {
      words.push_back(piece);
      continue;
    }
    const std::string cased = doLowerCase_ ? lowercase(piece) : piece;
    std::string run;
    forEachCharacter(cased, [&](std::string_view character) {
      // Each punctuation cluster becomes a word of its own and ends the current run: "don't" gives
      // "don", "'", "t".
      if (isBertPunctuation(firstScalar(character))) {
        if (!run.empty())
          words.push_back(std::move(run));
        run.clear();
        words.emplace_back(character);
      } else {
        run.append(character);
      }
    });
    if (!run.empty())
      words.push_back(std::move(run));
  }
  return words;
}

// Greedy longest match: from each start it tries the longest remaining span first and shrinks it
// one scalar at a time, and every piece after the first carries "##". With "un", "##aff" and
// "##able" in the vocabulary and no longer span, "unaffable" gives those three pieces.
void WordpieceTokenizer::tokenize(std::string_view word, std::vector<std::string> &out) const {
  if (word.empty())
    return;
  // Pieces are cut at Unicode scalars, as the vocabularies were built: decomposed Hangul is a
  // run of jamo that one grapheme cluster would hold together.
  std::vector<std::size_t> boundaries;
  scalarBoundaries(word, boundaries);
  const std::size_t count = boundaries.size() - 1;
  // A word of more than maxInputCharsPerWord scalars becomes one unknown token without any lookup.
  if (count > maxInputCharsPerWord) {
    out.emplace_back(unkToken);
    return;
  }
  const std::size_t firstPiece = out.size();
  std::string candidate;
  std::size_t start = 0;
  while (start < count) {
    std::size_t end = count;
    bool found = false;
    for (; end > start; --end) {
      candidate.assign(start > 0 ? "##" : "");
      candidate.append(word.substr(boundaries[start], boundaries[end] - boundaries[start]));
      if (vocab_->contains(candidate)) {
        found = true;
        break;
      }
    }
    if (!found) {
      // One unmatched position makes the whole word unknown. Only the pieces this call appended
      // are dropped, so earlier words' pieces in `out` stay.
      out.resize(firstPiece);
      out.emplace_back(unkToken);
      return;
    }
    out.push_back(candidate);
    start = end;
  }
}

BertTokenizer::BertTokenizer(const Config &tokenizerConfig, const Config &tokenizerData,
                             const AddedTokens &addedTokens) {
  const Config vocab = tokenizerData["model"]["vocab"];
  if (!config::isDictionary(vocab))
    throw TokenizerError::missingVocab();
  OrderedVocabulary &ordered = vocab_;
  if (const auto *members = vocab.dictionaryValue())
    ordered.reserve(members->size());
  // Members whose value is not an integer are skipped.
  config::forEachMember(vocab, [&](std::string key, const Config &value) {
    if (const auto id = config::integer(value))
      ordered.assign(std::move(key), *id);
  });
  const Config addedTokensValue = tokenizerData["addedTokens"];
  // List entries carrying both an id and a content are assigned after the vocabulary's members.
  // assignAddedTokens then takes the given added tokens, and finish follows every assign.
  if (const auto *added = config::array(addedTokensValue)) {
    for (const Config &element : *added) {
      const auto id = config::integer(element["id"]);
      auto content = config::string(element["content"]);
      if (id && content)
        ordered.assign(std::move(*content), *id);
    }
  }
  ordered.assignAddedTokens(addedTokens, addedTokensValue);
  ordered.finish();

  // Lowercasing (and with it diacritic stripping) and CJK spacing default to on when the
  // configuration gives no value; fuseUnk defaults to off.
  basicTokenizer_ = BasicTokenizer(config::boolean(tokenizerConfig["doLowerCase"]).value_or(true));
  tokenizeChineseChars_ = config::boolean(tokenizerConfig["handleChineseChars"]).value_or(true);
  const auto idOf = [&](const std::optional<std::string> &token) -> std::optional<TokenId> {
    if (!token)
      return std::nullopt;
    return vocab_.find(*token);
  };
  special_.bosToken = config::string(tokenizerConfig["bosToken"]);
  special_.bosTokenId = idOf(special_.bosToken);
  special_.eosToken = config::string(tokenizerConfig["eosToken"]);
  special_.eosTokenId = idOf(special_.eosToken);
  // The unknown token is always WordpieceTokenizer::unkToken, never the configuration's. If the
  // vocabulary lacks it, its id is empty and convertTokenToId returns nothing for unknown text.
  special_.unknownToken = std::string(WordpieceTokenizer::unkToken);
  special_.unknownTokenId = idOf(special_.unknownToken);
  special_.fuseUnknownTokens = config::boolean(tokenizerConfig["fuseUnk"]).value_or(false);
}

std::vector<std::string> BertTokenizer::tokenize(std::string_view text) const {
  std::string spaced;
  // The spaces make BasicTokenizer's separator split give each ideograph a word of its own, so
  // WordpieceTokenizer sees CJK text one ideograph at a time.
  if (tokenizeChineseChars_) {
    forEachCharacter(text, [&](std::string_view character) {
      if (isChineseCharacter(firstScalar(character))) {
        spaced.push_back(' ');
        spaced.append(character);
        spaced.push_back(' ');
      } else {
        spaced.append(character);
      }
    });
  } else {
    spaced.assign(text);
  }
  std::vector<std::string> pieces;
  // Each word's pieces are appended to one vector, in word order.
  for (const std::string &word : basicTokenizer_.tokenize(spaced))
    wordpieceTokenizer_.tokenize(word, pieces);
  return pieces;
}

std::optional<TokenId> BertTokenizer::convertTokenToId(std::string_view token) const {
  if (const auto id = vocab_.find(token))
    return id;
  return special_.unknownTokenId;
}

std::optional<std::string> BertTokenizer::convertIdToToken(TokenId id) const {
  if (const auto text = vocab_.text(id))
    return std::string(*text);
  return std::nullopt;
}

} // namespace deduve
