#include "DeduveCore/Tokenizers/OrderedVocabulary.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "DeduveCore/Support/Config.hpp"
#include "DeduveCore/Tokenizers/ConfigReading.hpp"

namespace deduve {

void OrderedVocabulary::reserve(std::size_t count) {
  map_.reserve(count);
  order_.reserve(count);
}

void OrderedVocabulary::assign(std::string text, TokenId id) {
  const auto [entry, inserted] = map_.insert_or_assign(std::move(text), id);
  (void)inserted;
  order_.push_back(&*entry);
}

void OrderedVocabulary::assignAddedTokens(const AddedTokens &added, const Config &listed) {
  // Keyed like the vocabulary: the texts come from the document.
  std::unordered_set<std::string_view, TransparentStringHash, std::equal_to<>> placed;
  if (const auto *elements = config::array(listed)) {
    for (const Config &element : *elements) {
      const auto content = config::string(element["content"]);
      if (!content)
        continue;
      const auto found = added.find(*content);
      if (found != added.end() && placed.insert(found->first).second)
        assign(found->first, found->second);
    }
  }
  std::vector<const AddedTokens::value_type *> rest;
  for (const auto &entry : added) {
    if (!placed.contains(entry.first))
      rest.push_back(&entry);
  }
  std::sort(rest.begin(), rest.end(),
            [](const auto *a, const auto *b) { return a->first < b->first; });
  for (const auto *entry : rest)
    assign(entry->first, entry->second);
}

std::unordered_map<TokenId, std::string_view> OrderedVocabulary::inverse() const {
  std::unordered_map<TokenId, std::string_view> ids;
  ids.reserve(map_.size());
  for (const auto *entry : order_)
    ids.insert_or_assign(entry->second, entry->first);
  return ids;
}

} // namespace deduve
