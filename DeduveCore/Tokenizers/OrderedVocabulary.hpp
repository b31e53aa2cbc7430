#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DeduveCore/Tokenizers/TokenizingModel.hpp"

namespace deduve {

// A vocabulary's text -> id table and the id -> text table inverted from it, over one store of
// the texts: each text is kept once, and an entry costs a few dozen bytes, so a vocabulary of
// millions of short tokens takes about the size of its document, not a dozen times that.
//
// The inverse follows the order the entries were given in, so it is the same in every process
// (the text table hashes under a key each process draws anew, and a vocabulary may give one id
// to several texts): for an id that several texts share, the text given last.
//
// Filled by assign() and assignAddedTokens(), then finish(); looked up only after finish().
class OrderedVocabulary {
public:
  // Room for `count` entries whose texts take `textBytes` in all.
  void reserve(std::size_t count, std::size_t textBytes = 0);
  // Sets the id of `text`; a text given again takes the later id and the later place.
  void assign(std::string_view text, TokenId id);
  // The added tokens, each after everything given so far: those that `listed` (the document's
  // "added_tokens" array) names in its order, then any others in byte order of their texts.
  void assignAddedTokens(const AddedTokens &added, const Config &listed);
  // Builds the inverse and drops what only building needed.
  void finish();

  std::optional<TokenId> find(std::string_view text) const;
  bool contains(std::string_view text) const { return find(text).has_value(); }
  // The text of `id`; views this vocabulary's store.
  std::optional<std::string_view> text(TokenId id) const;
  std::size_t size() const { return entries_.size(); }

private:
  struct Entry {
    std::uint32_t offset; // into store_
    std::uint32_t length;
    TokenId id;
  };
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  std::string_view textOf(const Entry &entry) const {
    return std::string_view(store_).substr(entry.offset, entry.length);
  }
  // The slot that holds `text` (whose keyed hash is `hash`), or the free slot where it would go.
  std::size_t slotOf(std::string_view text, std::size_t hash) const;
  // A slot: the position in entries_ in the low half (kNone when free), the hash's high half
  // above it, so that a probe compares texts only when their hashes agree.
  static std::uint64_t slot(std::uint32_t position, std::size_t hash) {
    return (static_cast<std::uint64_t>(hash) & 0xFFFFFFFF00000000ull) | position;
  }
  static std::uint32_t positionIn(std::uint64_t slot) { return static_cast<std::uint32_t>(slot); }
  void grow();

  std::string store_;
  std::vector<Entry> entries_;
  // Open addressing with linear probing.
  std::vector<std::uint64_t> slots_;
  // Positions in entries_, once per assign(), while building.
  std::vector<std::uint32_t> order_;
  // id -> position in entries_: a flat table when the ids are dense (as they are in every real
  // vocabulary), else a map.
  std::vector<std::uint32_t> denseIds_;
  std::unordered_map<TokenId, std::uint32_t> sparseIds_;
};

} // namespace deduve
