/*
 * Builds a tokenizer from the configuration and data documents and runs text through it in both
 * directions. The constructor reads the added-token list twice: once into a content-to-id map that
 * the model needs, and once into a matcher that cuts text. After the model is built, the map's
 * texts move into the set that the decoder shares and that the special-token views point into.
 * tokenize() cuts out added tokens and sends every other piece through normalizer, pre-tokenizer
 * and model. encode() then post-processes the tokens and maps them to ids, while decode() maps ids
 * back, runs the decoder, joins the texts and cleans up spaces.
 */
#include "DeduveCore/Tokenizers/PreTrainedTokenizer.hpp"

#include "platform/text/Excerpt.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "DeduveCore/Tokenizers/ConfigReading.hpp"
#include "DeduveCore/Tokenizers/StringReplacePattern.hpp"
#include "DeduveCore/Tokenizers/StringSplitting.hpp"
#include "DeduveCore/Tokenizers/TokenizerClasses.hpp"
#include "DeduveCore/Tokenizers/TokenizerError.hpp"

namespace deduve {

namespace {

// One matcher entry per added-token element that is a dictionary with a string content, in
// document order; an element without an integer id still cuts the text.
std::optional<AddedTokenMatcher> makeAddedTokenMatcher(const Config &addedTokens) {
  // A value that is not an array gives no matcher, the same as an empty list.
  const auto *elements = config::array(addedTokens);
  if (elements == nullptr)
    return std::nullopt;
  std::vector<AddedTokenMatcher::Token> entries;
  for (const Config &element : *elements) {
    if (!config::isDictionary(element))
      continue;
    auto content = config::string(element["content"]);
    // An empty token would match between every two characters and cut the text into single
    // characters.
    if (!content || content->empty())
      continue;
    entries.push_back(AddedTokenMatcher::Token{
        std::move(*content), config::isTrue(element["lstrip"]), config::isTrue(element["rstrip"]),
        config::isTrue(element["singleWord"])});
  }
  // With no usable entry there is no matcher, and tokenize() treats the whole text as a single
  // piece.
  if (entries.empty())
    return std::nullopt;
  return AddedTokenMatcher(std::move(entries));
}

} // namespace

PreTrainedTokenizer::PreTrainedTokenizer(const Config &tokenizerConfig, const Config &tokenizerData,
                                         bool strict)
    : addedTokens_(std::make_shared<KeyedStringSet>()) {
  const Config addedTokensValue = tokenizerData["addedTokens"];
  AddedTokens addedTokenIds;
  if (const auto *elements = config::array(addedTokensValue)) {
    for (const Config &element : *elements) {
      // Only elements with an integer id reach the id map, so the set built from it never holds an
      // id-less token.
      const auto id = config::integer(element["id"]);
      if (!id)
        continue;
      auto content = config::string(element["content"]);
      if (!content || content->empty())
        continue;
      // A content listed twice keeps its last id: {"<x>", 5} and then {"<x>", 7} leave 7.
      addedTokenIds.insert_or_assign(std::move(*content), *id);
    }
  }
  addedTokenMatcher_ = makeAddedTokenMatcher(addedTokensValue);

  const Config preTokenizerValue = tokenizerData["preTokenizer"];
  // Any stage may come back null; tokenize, encode and decode each check the pointer and skip that
  // stage.
  preTokenizer_ = makePreTokenizer(&preTokenizerValue);
  const Config normalizerValue = tokenizerData["normalizer"];
  normalizer_ = makeNormalizer(&normalizerValue);
  const Config postProcessorValue = tokenizerData["postProcessor"];
  postProcessor_ = makePostProcessor(&postProcessorValue);
  const Config decoderValue = tokenizerData["decoder"];
  // Shares the set, which is filled below once the model has read the added tokens.
  decoder_ = makeDecoderSharing(&decoderValue, addedTokens_);

  // Clean-up stays on unless the configuration holds a boolean that turns it off.
  cleanUpTokenizationSpaces_ =
      config::boolean(tokenizerConfig["cleanUpTokenizationSpaces"]).value_or(true);
  tokenizerConfig_ = tokenizerConfig;
  // The model must read addedTokenIds before the next line moves the texts out of the map.
  model_ = makeTokenizingModel(tokenizerConfig, tokenizerData, addedTokenIds, strict);
  keepAddedTokens(std::move(addedTokenIds), addedTokensValue);
}

void PreTrainedTokenizer::keepAddedTokens(AddedTokens addedTokenIds, const Config &listed) {
  // The texts move into the set, and the special tokens view them there: an added token can be
  // megabytes long, and the set's nodes never move.
  addedTokens_->reserve(addedTokenIds.size());
  while (!addedTokenIds.empty())
    addedTokens_->insert(std::move(addedTokenIds.extract(addedTokenIds.begin()).key()));
  const auto *elements = config::array(listed);
  if (elements == nullptr)
    return;
  for (const Config &element : *elements) {
    const auto id = config::integer(element["id"]);
    // Only elements marked special and carrying an integer id become special tokens.
    if (!id || !config::isTrue(element["special"]))
      continue;
    const auto content = config::string(element["content"]);
    if (!content || content->empty())
      continue;
    // The key of specialTokens_ views the string in the set's node, so it stays valid as long as
    // the set does; if a special content appears twice, its last id wins.
    const auto kept = addedTokens_->find(*content);
    if (kept != addedTokens_->end())
      specialTokens_.insert_or_assign(std::string_view(*kept), *id);
  }
  // The id set lets decode() test each id without searching specialTokens_.
  for (const auto &[content, id] : specialTokens_)
    specialTokenIds_.insert(id);
}

std::vector<std::string> PreTrainedTokenizer::preTokenize(std::string_view text,
                                                          PreTokenizerOptions options) const {
  if (preTokenizer_ == nullptr)
    return {std::string(text)};
  return preTokenizer_->preTokenize(text, options);
}

std::vector<std::string> PreTrainedTokenizer::tokenize(std::string_view text) const {
  // An empty text has no tokens, even where a stage would add a marker to it (a Prepend
  // normalizer turns "" into "▁").
  if (text.empty())
    return {};
  std::vector<std::string> pieces;
  if (addedTokenMatcher_)
    addedTokenMatcher_->split(text, pieces);
  else
    pieces.emplace_back(text);

  std::vector<std::string> tokens;
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const std::string &piece = pieces[index];
    std::vector<std::string> pieceTokens;
    // A piece that is exactly an added token's text passes whole, without normalizing,
    // pre-tokenizing or model lookup.
    if (addedTokens_->contains(piece)) {
      pieceTokens.push_back(piece);
    } else {
      const std::string normalized = normalizer_ ? normalizer_->normalize(piece) : piece;
      // Only the first piece gets firstSection, so a word that comes after an added token (for
      // example "hello" after "<s>") is pre-tokenized as a continuation.
      const PreTokenizerOptions options =
          index == 0 ? PreTokenizerOptions{PreTokenizerOption::firstSection}
                     : PreTokenizerOptions{};
      for (const std::string &word : preTokenize(normalized, options))
        model_->tokenizeInto(word, pieceTokens);
    }
    // Runs of unknown tokens are fused within a piece, never across an added token.
    auto fused = fuseUnknown(std::move(pieceTokens));
    // Moving the first piece's tokens in saves copying them one by one.
    if (tokens.empty())
      tokens = std::move(fused);
    else
      std::move(fused.begin(), fused.end(), std::back_inserter(tokens));
  }
  return tokens;
}

std::vector<std::string> PreTrainedTokenizer::fuseUnknown(std::vector<std::string> tokens) const {
  if (!model_->fuseUnknownTokens())
    return tokens;
  // If the model has no unknown id, this is empty and any token without an id compares equal to
  // it, so those tokens count as unknown.
  const std::optional<TokenId> unknownId = model_->unknownTokenId();
  std::vector<std::string> fused;
  fused.reserve(tokens.size());
  bool previousUnknown = false;
  for (auto &token : tokens) {
    const bool unknown = model_->convertTokenToId(token) == unknownId;
    // A token is kept unless both it and the one before it are unknown: [a, U, U, b, U] becomes
    // [a, U, b, U].
    if (!unknown || !previousUnknown)
      fused.push_back(std::move(token));
    previousUnknown = unknown;
  }
  return fused;
}

std::vector<TokenId> PreTrainedTokenizer::encode(std::string_view text,
                                                 bool addSpecialTokens) const {
  std::vector<std::string> tokens = tokenize(text);
  if (postProcessor_)
    tokens = postProcessor_->postProcess(tokens, nullptr, addSpecialTokens);
  std::vector<TokenId> ids;
  ids.reserve(tokens.size());
  for (const auto &token : tokens) {
    // Tokens that the post-processor adds need ids too, so they go through the same lookup.
    const auto id = model_->convertTokenToId(token);
    if (!id)
      throw TokenizerError::mismatchedConfig("the token '" + platform::excerpt(token) +
                                             "' has no id and the vocabulary has no unknown "
                                             "token");
    ids.push_back(*id);
  }
  return ids;
}

std::string PreTrainedTokenizer::decode(const std::vector<TokenId> &tokens,
                                        bool skipSpecialTokens) const {
  std::vector<std::string> texts;
  texts.reserve(tokens.size());
  for (const TokenId id : tokens) {
    // Special ids are dropped before conversion, so the decoder never sees them.
    if (skipSpecialTokens && specialTokenIds_.contains(id))
      continue;
    if (auto token = model_->convertIdToToken(id))
      texts.push_back(std::move(*token));
  }
  if (decoder_)
    texts = decoder_->decode(texts);
  std::string joined;
  for (const auto &text : texts)
    joined += text;
  // Clean-up works on the joined text, so a pattern that spans two tokens' texts is still found.
  return cleanUp(joined);
}

std::string PreTrainedTokenizer::cleanUp(std::string_view text) const {
  if (!cleanUpTokenizationSpaces_)
    return std::string(text);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> replacements{{
      {" .", "."},
      {" ?", "?"},
      {" !", "!"},
      {" ,", ","},
      {" ' ", "'"},
      {" n't", "n't"},
      {" 'm", "'m"},
      {" 's", "'s"},
      {" 've", "'ve"},
      {" 're", "'re"},
  }};
  std::string cleaned(text);
  for (const auto &[target, replacement] : replacements)
    cleaned = replaceOccurrences(cleaned, target, replacement);
  return cleaned;
}

std::optional<TokenId> PreTrainedTokenizer::convertTokenToId(std::string_view token) const {
  return model_->convertTokenToId(token);
}
std::optional<std::string> PreTrainedTokenizer::convertIdToToken(TokenId id) const {
  return model_->convertIdToToken(id);
}
std::optional<std::string> PreTrainedTokenizer::bosToken() const { return model_->bosToken(); }
std::optional<TokenId> PreTrainedTokenizer::bosTokenId() const { return model_->bosTokenId(); }
std::optional<std::string> PreTrainedTokenizer::eosToken() const { return model_->eosToken(); }
std::optional<TokenId> PreTrainedTokenizer::eosTokenId() const { return model_->eosTokenId(); }
std::optional<std::string> PreTrainedTokenizer::unknownToken() const {
  return model_->unknownToken();
}
std::optional<TokenId> PreTrainedTokenizer::unknownTokenId() const {
  return model_->unknownTokenId();
}

} // namespace deduve
