#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DeduveCore/Tokenizers/TokenizingModel.hpp"

namespace deduve {

// Fills a vocabulary's text -> id map and remembers the order its entries were given in, so
// that the id -> text table inverted from it is the same in every process. Walking the map
// itself would not do: its order follows the keyed hash, whose key each process draws anew,
// and a vocabulary may give one id to several texts.
class OrderedVocabulary {
public:
  // Fills `map`, which must outlive this builder and the inverse made from it.
  explicit OrderedVocabulary(TokenIdMap &map) : map_(map) {}

  void reserve(std::size_t count);
  // Sets the id of `text`; a text given again takes the later id and the later place.
  void assign(std::string text, TokenId id);
  // The added tokens, each after everything given so far: those that `listed` (the document's
  // "added_tokens" array) names in its order, then any others in byte order of their texts.
  void assignAddedTokens(const AddedTokens &added, const Config &listed);

  // id -> text over the map's keys (which never move): for an id that several texts share,
  // the one given last.
  std::unordered_map<TokenId, std::string_view> inverse() const;

private:
  TokenIdMap &map_;
  std::vector<const TokenIdMap::value_type *> order_;
};

} // namespace deduve
