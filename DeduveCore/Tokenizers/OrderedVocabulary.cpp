/*
 * Implements the vocabulary tables. assign stores each new text once in store_ and records an
 * Entry holding its offset, length and id. The entry is indexed through the open-addressed slots_,
 * and every call also logs the entry's position in order_. finish replays order_ to build the
 * id-to-position inverse, so a later assignment of an id wins, and then discards the log. find
 * probes the slots, while text reads the dense table or the sparse map.
 */
#include "DeduveCore/Tokenizers/OrderedVocabulary.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "DeduveCore/Support/Config.hpp"
#include "DeduveCore/Support/KeyedHash.hpp"
#include "DeduveCore/Tokenizers/ConfigReading.hpp"

namespace deduve {

namespace {

// Slots for `count` entries: a power of two, at most half full.
std::size_t slotCount(std::size_t count) {
  // For 100 entries the size goes 16, 32, 64, 128, 256 and stops at 256, the first size of at
  // least 200.
  std::size_t size = 16;
  while (size < count * 2)
    size *= 2;
  return size;
}

} // namespace

void OrderedVocabulary::reserve(std::size_t count, std::size_t textBytes) {
  store_.reserve(textBytes);
  entries_.reserve(count);
  order_.reserve(count);
  // The table is rebuilt only when it must grow. Each existing entry is rehashed from its stored
  // text into the fresh, all-free slot array.
  if (slots_.size() < slotCount(count)) {
    slots_.assign(slotCount(count), kNone);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const std::string_view text = textOf(entries_[i]);
      const std::size_t hash = keyedHash(text);
      slots_[slotOf(text, hash)] = slot(static_cast<std::uint32_t>(i), hash);
    }
  }
}

std::size_t OrderedVocabulary::slotOf(std::string_view text, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = slot(0, hash);
  // The mask wraps the probe because the size is a power of two. The loop ends because assign
  // keeps at most half of the slots used.
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t held = slots_[at];
    // tag has zero in its low half, so this masks only the hash bits of the held slot before
    // comparing.
    if (positionIn(held) == kNone ||
        ((held & 0xFFFFFFFF00000000ull) == tag && textOf(entries_[positionIn(held)]) == text))
      return at;
  }
}

// Doubles the entry count, with a floor of 8. For 8 entries reserve(16) gives 32 slots.
void OrderedVocabulary::grow() { reserve(std::max<std::size_t>(entries_.size() * 2, 8)); }

void OrderedVocabulary::assign(std::string_view text, TokenId id) {
  // Grows before inserting. With 8 entries in 16 slots, (8 + 1) * 2 = 18 > 16 forces growth.
  if (slots_.empty() || (entries_.size() + 1) * 2 > slots_.size())
    grow();
  const std::size_t hash = keyedHash(text);
  const std::size_t at = slotOf(text, hash);
  if (positionIn(slots_[at]) == kNone) {
    // The document is read whole under a bound far below 4 GB, so offsets fit 32 bits.
    if (store_.size() + text.size() > std::numeric_limits<std::uint32_t>::max() ||
        entries_.size() >= kNone - 1)
      throw std::length_error("vocabulary too large");
    entries_.push_back(Entry{static_cast<std::uint32_t>(store_.size()),
                             static_cast<std::uint32_t>(text.size()), id});
    store_.append(text);
    slots_[at] = slot(static_cast<std::uint32_t>(entries_.size() - 1), hash);
  } else {
    // A repeated text keeps its first place in the store and only takes the new id.
    entries_[positionIn(slots_[at])].id = id;
  }
  // Logged for new and repeated texts alike, so finish sees every assignment in call order.
  order_.push_back(positionIn(slots_[at]));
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
      // Array elements whose content is not an added token are skipped.
      if (found != added.end() && placed.insert(found->first).second)
        assign(found->first, found->second);
    }
  }
  std::vector<const AddedTokens::value_type *> rest;
  for (const auto &entry : added) {
    if (!placed.contains(entry.first))
      rest.push_back(&entry);
  }
  // Sorting by text gives the same order whatever order the map iterates in.
  std::sort(rest.begin(), rest.end(),
            [](const auto *a, const auto *b) { return a->first < b->first; });
  for (const auto *entry : rest)
    assign(entry->first, entry->second);
}

void OrderedVocabulary::finish() {
  store_.shrink_to_fit();
  entries_.shrink_to_fit();
  // With no entries, highest stays at -1, so the vocabulary counts as dense with an empty table.
  TokenId lowest = 0;
  TokenId highest = -1;
  for (const Entry &entry : entries_) {
    lowest = std::min(lowest, entry.id);
    highest = std::max(highest, entry.id);
  }
  // Dense when every id is non-negative and the flat table is not much larger than the map.
  const bool dense =
      lowest >= 0 && static_cast<std::uint64_t>(highest) < 2 * entries_.size() + 1024;
  denseIds_.clear();
  sparseIds_.clear();
  if (dense)
    denseIds_.assign(static_cast<std::size_t>(highest + 1), kNone);
  else
    sparseIds_.reserve(entries_.size());
  // Replaying in assign order lets a later text with the same id overwrite an earlier one.
  for (const std::uint32_t position : order_) {
    const TokenId id = entries_[position].id;
    if (dense)
      denseIds_[static_cast<std::size_t>(id)] = position;
    else
      sparseIds_.insert_or_assign(id, position);
  }
  // Assigning an empty vector releases the log's memory.
  order_ = {};
}

std::optional<TokenId> OrderedVocabulary::find(std::string_view text) const {
  if (slots_.empty())
    return std::nullopt;
  // For a missing text, slotOf returns a free slot, whose position is kNone.
  const std::uint32_t position = positionIn(slots_[slotOf(text, keyedHash(text))]);
  if (position == kNone)
    return std::nullopt;
  return entries_[position].id;
}

std::optional<std::string_view> OrderedVocabulary::text(TokenId id) const {
  std::uint32_t position = kNone;
  // In dense mode the map is empty, so ids outside the table give nullopt. Ids inside it that have
  // no text hold kNone.
  if (id >= 0 && static_cast<std::uint64_t>(id) < denseIds_.size()) {
    position = denseIds_[static_cast<std::size_t>(id)];
  } else if (const auto found = sparseIds_.find(id); found != sparseIds_.end()) {
    position = found->second;
  }
  if (position == kNone)
    return std::nullopt;
  return textOf(entries_[position]);
}

} // namespace deduve
