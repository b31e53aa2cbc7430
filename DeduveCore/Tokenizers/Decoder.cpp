/*
 * Builds the decoders that turn a list of token texts back toward display text, and implements
 * each one. makeDecoderSharing checks the config's "type": "ByteLevel" is built directly with the
 * shared set of added-token texts, and every other type is built from the kDecoderTypes table.
 * Every decode takes a token list and returns a new list, so DecoderSequence can chain its members
 * freely. The byte-level and byte-fallback decoders gather runs of tokens into a byte buffer and
 * hand each run to appendRepairedUtf8, which writes the run out as text.
 */
#include "DeduveCore/Tokenizers/Decoder.hpp"

#include "DeduveCore/Support/Config.hpp"
#include "DeduveCore/Text/Unicode.hpp"
#include "DeduveCore/Text/Utf8.hpp"
#include "DeduveCore/Tokenizers/ByteEncoder.hpp"
#include "DeduveCore/Tokenizers/StageConfigurationError.hpp"
#include "DeduveCore/Tokenizers/StageFactory.hpp"
#include "DeduveCore/Tokenizers/StringSplitting.hpp"
#include "platform/text/Ascii.hpp"

namespace deduve {
namespace {

// The byte of a token written "<0xHH>", if it is one.
std::optional<char> byteToken(std::string_view token) {
  // Only exactly six bytes can qualify: "<0x", two digit characters, then ">".
  if (token.size() != 6 || !token.starts_with("<0x") || token.back() != '>')
    return std::nullopt;
  // A character that is not a hexadecimal digit gives a negative value, which the check below
  // rejects.
  const int high = platform::hexDigitValue(token[3]);
  const int low = platform::hexDigitValue(token[4]);
  if (high < 0 || low < 0)
    return std::nullopt;
  // For "<0x41>": high is 4 and low is 1, so 4 * 16 + 1 = 65. Every value from 0 to 255 is
  // narrowed into a char.
  return static_cast<char>(high * 16 + low);
}

// Maps the characters of a run of byte-level tokens back to bytes and decodes those as UTF-8.
void appendByteLevelRun(std::string &out, std::string_view run) {
  std::string bytes;
  bytes.reserve(run.size());
  std::size_t offset = 0;
  while (offset < run.size()) {
    const std::size_t start = offset;
    // nextScalar reads one scalar and moves offset past it, so start..offset spans that
    // character's own UTF-8 bytes.
    const char32_t character = nextScalar(run, offset);
    if (const auto byte = byteForCharacter(character))
      bytes.push_back(static_cast<char>(*byte));
    else
      bytes.append(run.substr(start, offset - start)); // not a table character: kept as text
  }
  // The bytes are decoded only after the whole run is mapped, so a character whose bytes are
  // spread over several tokens is rebuilt as one character.
  appendRepairedUtf8(out, bytes);
}

} // namespace

// stagefactory::build looks up type names in this table. "ByteLevel" is not listed because
// makeDecoderSharing handles it first.
const stagefactory::TypeEntry<Decoder> kDecoderTypes[] = {
    {"Sequence", stagefactory::make<Decoder, DecoderSequence>},
    {"WordPiece", stagefactory::make<Decoder, WordPieceDecoder>},
    {"Replace", stagefactory::make<Decoder, ReplaceDecoder>},
    {"ByteFallback", stagefactory::make<Decoder, ByteFallbackDecoder>},
    {"Fuse", stagefactory::make<Decoder, FuseDecoder>},
    {"Strip", stagefactory::make<Decoder, StripDecoder>},
    {"Metaspace", stagefactory::make<Decoder, MetaspaceDecoder>},
};

// Moves the set into a shared const set, then builds exactly as makeDecoderSharing does.
std::unique_ptr<Decoder> makeDecoder(const Config *config, KeyedStringSet addedTokens) {
  return makeDecoderSharing(config, std::make_shared<const KeyedStringSet>(std::move(addedTokens)));
}

std::unique_ptr<Decoder> makeDecoderSharing(const Config *config,
                                            std::shared_ptr<const KeyedStringSet> addedTokens) {
  // The byte-level decoder alone takes the tokenizer's added tokens, so it is not in the table.
  if (config != nullptr && (*config)["type"].stringValue() == "ByteLevel")
    return std::make_unique<ByteLevelDecoder>(std::move(addedTokens));
  return stagefactory::build(config, kDecoderTypes, "Decoder");
}

// Members are built by makeDecoder with an empty set, so a ByteLevel member treats every token as
// byte-level text.
DecoderSequence::DecoderSequence(const Config &config)
    : decoders_(stagefactory::buildMembers<Decoder>(
          config, "decoders", "No decoders in Sequence",
          [](const Config &member) { return makeDecoder(&member); })) {}

std::vector<std::string> DecoderSequence::decode(const std::vector<std::string> &tokens) const {
  std::vector<std::string> current = tokens;
  for (const auto &decoder : decoders_)
    current = decoder->decode(current);
  return current;
}

// Each alternative is captured after one white-space character, and the "$1" replacement drops
// that character. For example, "is n't" becomes "isn't". The "'\s" alternative keeps its trailing
// space inside the capture.
WordPieceDecoder::WordPieceDecoder(const Config &config)
    : re_(R"(\s(\.|\?|\!|\,|'\s|n't|'m|'s|'ve|'re))") {
  std::optional<std::string> prefix = config["prefix"].stringValue();
  if (!prefix)
    throw StageConfigurationError("Missing `prefix` configuration for WordPieceDecoder.");
  prefix_ = std::move(*prefix);
  // When "cleanup" is absent or not a boolean, cleanup stays off.
  cleanup_ = config["cleanup"].boolValue().value_or(false);
}

std::string WordPieceDecoder::cleanUp(std::string text) const {
  // Cleanup runs on each token's text alone. A later token "." first becomes " ." and then ".",
  // but a space and punctuation that sit in different texts are left as they are.
  return replaceOccurrences(tokenizerSearch([&] { return re_.replaceAll(text, "$1"); }), " do not",
                            " don't");
}

std::vector<std::string> WordPieceDecoder::decode(const std::vector<std::string> &tokens) const {
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string text;
    // The first token is kept whole, even when it starts with the prefix. With "##", the tokens
    // ["un", "##able", "to"] give ["un", "able", " to"].
    if (i == 0)
      text = tokens[i];
    else if (tokens[i].starts_with(prefix_))
      text = tokens[i].substr(prefix_.size());
    else
      text = " " + tokens[i];
    out.push_back(cleanup_ ? cleanUp(std::move(text)) : std::move(text));
  }
  return out;
}

ByteLevelDecoder::ByteLevelDecoder(KeyedStringSet addedTokens)
    : addedTokens_(std::make_shared<const KeyedStringSet>(std::move(addedTokens))) {}

ByteLevelDecoder::ByteLevelDecoder(std::shared_ptr<const KeyedStringSet> addedTokens)
    : addedTokens_(std::move(addedTokens)) {}

// Consecutive tokens that are not added tokens are joined into one run. Each added token ends the
// current run, so the output has one text per run plus one per added token. An empty list gives an
// empty list.
std::vector<std::string> ByteLevelDecoder::decode(const std::vector<std::string> &tokens) const {
  std::vector<std::string> out;
  std::string run;
  const auto flush = [&] {
    if (run.empty())
      return;
    // emplace_back creates the output text, and appendByteLevelRun writes the mapped run into it.
    appendByteLevelRun(out.emplace_back(), run);
    run.clear();
  };
  for (const std::string &token : tokens) {
    // A token matches only when its whole text is in the set. A matching token skips the byte
    // mapping entirely.
    if (addedTokens_->contains(token)) {
      flush();
      out.push_back(token);
    } else {
      run.append(token);
    }
  }
  // Emits the run left over after the last added token.
  flush();
  return out;
}

ReplaceDecoder::ReplaceDecoder(const Config &config)
    : pattern_(StringReplacePattern::fromConfig(config)) {}

std::vector<std::string> ReplaceDecoder::decode(const std::vector<std::string> &tokens) const {
  // When fromConfig gave no pattern, the tokens are returned as a copy.
  if (!pattern_)
    return tokens;
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (const std::string &token : tokens)
    out.push_back(pattern_->replace(token));
  return out;
}

// For ["a", "<0x41>", "<0x42>", "b"] the output has three texts: "a", the text of the two bytes,
// and "b". Any token that is not a byte token ends the current run.
std::vector<std::string> ByteFallbackDecoder::decode(const std::vector<std::string> &tokens) const {
  std::vector<std::string> out;
  std::string bytes;
  const auto flush = [&] {
    if (bytes.empty())
      return;
    appendRepairedUtf8(out.emplace_back(), bytes);
    bytes.clear();
  };
  for (const std::string &token : tokens) {
    if (const auto byte = byteToken(token)) {
      bytes.push_back(*byte);
    } else {
      flush();
      out.push_back(token);
    }
  }
  flush();
  return out;
}

std::vector<std::string> FuseDecoder::decode(const std::vector<std::string> &tokens) const {
  std::string joined;
  for (const std::string &token : tokens)
    joined.append(token);
  // An empty input still gives one empty text, never an empty list.
  return {std::move(joined)};
}

// "content", "start" and "stop" are all required. A missing or non-integer field throws before any
// member is set.
StripDecoder::StripDecoder(const Config &config) {
  std::optional<std::string> content = config["content"].stringValue();
  if (!content)
    throw StageConfigurationError("Incorrect StripDecoder configuration: can't parse `content`.");
  const std::optional<std::int64_t> start = config["start"].integerValue();
  if (!start)
    throw StageConfigurationError("Incorrect StripDecoder configuration: can't parse `start`.");
  const std::optional<std::int64_t> stop = config["stop"].integerValue();
  if (!stop)
    throw StageConfigurationError("Incorrect StripDecoder configuration: can't parse `stop`.");
  content_ = std::move(*content);
  start_ = *start;
  stop_ = *stop;
}

std::vector<std::string> StripDecoder::decode(const std::vector<std::string> &tokens) const {
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (const std::string &token : tokens) {
    // content_ is compared with whole graphemes, so a content string that spans two graphemes
    // never matches.
    const std::vector<std::string_view> characters = graphemes(token);
    std::size_t first = 0;
    std::size_t last = characters.size();
    // A zero or negative start strips nothing. With content "_", start 1 and stop 0, the token
    // "__a_" becomes "_a_".
    for (long long n = 0; n < start_ && first < last && characters[first] == content_; ++n)
      ++first;
    // last > first keeps the two ends from crossing. With start 5 and stop 5, "___" loses all
    // three characters at the front, and the result is empty.
    for (long long n = 0; n < stop_ && last > first && characters[last - 1] == content_; ++n)
      --last;
    std::string &text = out.emplace_back();
    for (std::size_t i = first; i < last; ++i)
      text.append(characters[i]);
  }
  return out;
}

MetaspaceDecoder::MetaspaceDecoder(const Config &config)
    : addPrefixSpace_(config["addPrefixSpace"].boolValue().value_or(false)),
      replacement_(config["replacement"].stringValue().value_or("_")) {
  const std::optional<std::string> scheme = config["prependScheme"].stringValue();
  // A "prependScheme" string turns prefix removal on for any value except "never". Without one,
  // removal follows addPrefixSpace.
  removesPrefix_ = scheme ? *scheme != "never" : addPrefixSpace_;
}

std::vector<std::string> MetaspaceDecoder::decode(const std::vector<std::string> &tokens) const {
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (const std::string &token : tokens)
    out.push_back(replaceOccurrences(token, replacement_, " "));
  // Only the first text loses a single leading space. With "_": ["_Hello", "_world"] becomes ["
  // Hello", " world"], then ["Hello", " world"].
  if (removesPrefix_ && !out.empty() && out.front().starts_with(' '))
    out.front().erase(0, 1);
  return out;
}

} // namespace deduve
