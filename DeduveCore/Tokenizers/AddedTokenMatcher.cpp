/*
 * Finds added tokens in text and splits the text around them. The constructor drops empty
 * contents, ranks the tokens longest first by grapheme count, and builds a radix tree over their
 * bytes. Each edge label of the tree is a slice of one token's content. findAll scans the text for
 * the earliest start where longestRankedAt finds a token that passes that token's lstrip, rstrip
 * and singleWord options, then resumes after the match. A lower rank (an index into tokens_)
 * always beats a higher one; split turns the matches into pieces.
 */
#include "DeduveCore/Tokenizers/AddedTokenMatcher.hpp"

#include <algorithm>

#include "DeduveCore/Text/Unicode.hpp"
#include "DeduveCore/Text/Utf8.hpp"

namespace deduve {

namespace {

// The scalar that ends just before `offset` (which is a scalar boundary, > 0).
char32_t previousScalar(std::string_view text, std::size_t offset) {
  // Steps back over continuation bytes, at most four bytes in all. If decoding from there does not
  // land exactly on `offset`, the bytes were ill-formed and read as U+FFFD. For "é" (C3 A9), start
  // stops on C3 and the decode ends at offset.
  std::size_t start = offset - 1;
  while (start > 0 && offset - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  std::size_t at = start;
  const char32_t scalar = nextScalar(text, at);
  return at == offset ? scalar : U'\uFFFD';
}

// `offset` is taken by value, so the caller's position does not move.
char32_t scalarAt(std::string_view text, std::size_t offset) { return nextScalar(text, offset); }

// The end of the run of white space that starts at `offset`.
std::size_t endOfWhiteSpace(std::string_view text, std::size_t offset) {
  // Advances one scalar at a time and stops before the first scalar that is not white space, or at
  // text.size().
  while (offset < text.size()) {
    std::size_t next = offset;
    if (!isWhiteSpace(nextScalar(text, next)))
      break;
    offset = next;
  }
  return offset;
}

} // namespace

AddedTokenMatcher::AddedTokenMatcher(std::vector<Token> tokens) {
  // Empty contents are removed because content.front() is read below and the tree cannot hold an
  // empty key.
  std::erase_if(tokens, [](const Token &token) { return token.content.empty(); });
  std::vector<std::size_t> lengths;
  lengths.reserve(tokens.size());
  for (const Token &token : tokens)
    lengths.push_back(graphemeCount(token.content));
  std::vector<std::size_t> order(tokens.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // Longest first; equal lengths keep document order.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return lengths[a] != lengths[b] ? lengths[a] > lengths[b] : a < b;
  });
  tokens_.reserve(tokens.size());
  for (const std::size_t index : order)
    tokens_.push_back(std::move(tokens[index]));

  // Node 0 is the root. Since the root is never anyone's child, childOf can use 0 to mean "no
  // child".
  nodes_.emplace_back();
  for (std::size_t rank = 0; rank < tokens_.size(); ++rank) {
    const Token &token = tokens_[rank];
    anyLstrip_ = anyLstrip_ || token.lstrip;
    // A table of possible first bytes, so findAll can skip the tree walk at most positions.
    startsToken_[static_cast<unsigned char>(token.content.front())] = true;
    insert(static_cast<std::uint32_t>(rank));
  }
}

// An edge label is stored as a token index plus a begin and length into that token's content.
std::string_view AddedTokenMatcher::label(const Node &node) const {
  return std::string_view(tokens_[node.labelToken].content)
      .substr(node.labelBegin, node.labelLength);
}

std::uint32_t AddedTokenMatcher::childOf(std::uint32_t node, unsigned char byte) const {
  const auto &children = nodes_[node].children;
  const auto found =
      std::lower_bound(children.begin(), children.end(), byte,
                       [](const auto &child, unsigned char b) { return child.first < b; });
  // Children are kept sorted by byte, so a binary search finds the edge; 0 means none.
  return found == children.end() || found->first != byte ? 0 : found->second;
}

void AddedTokenMatcher::addChild(std::uint32_t node, unsigned char byte, std::uint32_t child) {
  auto &children = nodes_[node].children;
  const auto at =
      std::lower_bound(children.begin(), children.end(), byte,
                       [](const auto &entry, unsigned char b) { return entry.first < b; });
  // An existing entry is overwritten. A split relies on this to put the new middle node in place
  // of the old child under the same byte.
  if (at != children.end() && at->first == byte) {
    at->second = child;
  } else {
    children.insert(at, {byte, child});
  }
}

void AddedTokenMatcher::insert(std::uint32_t rank) {
  const std::string_view content = tokens_[rank].content;
  std::uint32_t node = 0;
  std::size_t at = 0;
  while (at < content.size()) {
    const auto byte = static_cast<unsigned char>(content[at]);
    const std::uint32_t child = childOf(node, byte);
    if (child == 0) {
      // The rest of the token becomes one edge.
      const auto leaf = static_cast<std::uint32_t>(nodes_.size());
      // The leaf's label is bytes [at, end) of this token; its token field is filled in after the
      // loop.
      nodes_.push_back(Node{{},
                            rank,
                            static_cast<std::uint32_t>(at),
                            static_cast<std::uint32_t>(content.size() - at),
                            -1});
      addChild(node, byte, leaf);
      node = leaf;
      break;
    }
    const std::string_view edge = label(nodes_[child]);
    const std::string_view rest = content.substr(at);
    std::size_t common = 0;
    while (common < edge.size() && common < rest.size() && edge[common] == rest[common])
      ++common;
    // For example, an edge "hello" met by "help" gives common 3. A middle node "hel" takes the old
    // node, now labelled "lo", as its child under 'l'. The loop then adds a leaf "p". A token "he"
    // would stop at the middle node instead.
    if (common < edge.size()) {
      // The token ends or parts from the edge inside it: the edge is split there, its first
      // part a new node over the child.
      const Node &lower = nodes_[child];
      const auto middle = static_cast<std::uint32_t>(nodes_.size());
      // The split is built from `lower` before push_back, because push_back may reallocate nodes_
      // and invalidate that reference.
      Node split{{{static_cast<unsigned char>(edge[common]), child}},
                 lower.labelToken,
                 lower.labelBegin,
                 static_cast<std::uint32_t>(common),
                 -1};
      nodes_[child].labelBegin += static_cast<std::uint32_t>(common);
      nodes_[child].labelLength -= static_cast<std::uint32_t>(common);
      nodes_.push_back(std::move(split));
      addChild(node, byte, middle);
      node = middle;
    } else {
      node = child;
    }
    at += common;
  }
  // A content listed twice keeps its first (best) rank, as the alternation would.
  if (nodes_[node].token < 0)
    nodes_[node].token = static_cast<std::int32_t>(rank);
}

// Rejects the match when word characters meet across either edge. For example, "cat" inside
// "concat" fails at its begin, since 'n' and 'c' are both word characters.
bool AddedTokenMatcher::singleWordAllows(std::string_view text, std::size_t begin,
                                         std::size_t end) const {
  if (begin > 0 && isWordCharacter(scalarAt(text, begin)) &&
      isWordCharacter(previousScalar(text, begin)))
    return false;
  if (end < text.size() && isWordCharacter(previousScalar(text, end)) &&
      isWordCharacter(scalarAt(text, end)))
    return false;
  return true;
}

// Walks whole edges from the root. Each node on the path that carries a token is a candidate
// ending at q. The lowest rank that passes the filters is kept, and `token` is compared only once
// `found` is set.
bool AddedTokenMatcher::longestRankedAt(std::string_view text, std::size_t at, bool onlyLstrip,
                                        std::int32_t &token, std::size_t &end) const {
  bool found = false;
  std::uint32_t node = 0;
  std::size_t q = at;
  while (q < text.size()) {
    const std::uint32_t child = childOf(node, static_cast<unsigned char>(text[q]));
    if (child == 0)
      break;
    const std::string_view edge = label(nodes_[child]);
    if (text.substr(q, edge.size()) != edge)
      break;
    q += edge.size();
    node = child;
    const std::int32_t rank = nodes_[node].token;
    if (rank < 0 || (found && rank >= token))
      continue;
    const Token &candidate = tokens_[static_cast<std::size_t>(rank)];
    if (onlyLstrip && !candidate.lstrip)
      continue;
    if (candidate.singleWord && !singleWordAllows(text, at, q))
      continue;
    token = rank;
    end = q;
    found = true;
  }
  return found;
}

void AddedTokenMatcher::findAll(std::string_view text, std::vector<Match> &out) const {
  out.clear();
  if (tokens_.empty())
    return;
  std::size_t position = 0;
  // Before this offset, no white space run holds the start of an lstrip match.
  std::size_t lstripExhaustedUntil = 0;
  while (position < text.size()) {
    bool matched = false;
    for (std::size_t p = position; p < text.size() && !matched; ++p) {
      const auto byte = static_cast<unsigned char>(text[p]);
      std::int32_t token = -1;
      std::size_t tokenBegin = p;
      std::size_t tokenEnd = p;
      bool found = startsToken_[byte] && longestRankedAt(text, p, false, token, tokenEnd);
      // "\s*(token)": a match of an lstrip token may begin at the white space before it.
      if (anyLstrip_ && p >= lstripExhaustedUntil &&
          (byte < 0x80 ? byte <= ' ' || byte == 0x7F : byte >= 0xC0)) {
        std::size_t run = p;
        const std::size_t runEnd = endOfWhiteSpace(text, p);
        bool lstripFound = false;
        while (run < runEnd) {
          // The candidate start is first advanced one scalar, so each lstrip candidate swallows at
          // least one white space scalar. Starting at p itself is covered by `found`.
          nextScalar(text, run);
          std::int32_t candidate = -1;
          std::size_t candidateEnd = 0;
          if (startsToken_[static_cast<unsigned char>(run < text.size() ? text[run] : 0)] &&
              longestRankedAt(text, run, true, candidate, candidateEnd)) {
            lstripFound = true;
            // The best alternative wins; for the same one, the most white space (greedy).
            if (!found || candidate <= token) {
              token = candidate;
              tokenBegin = run;
              tokenEnd = candidateEnd;
              found = true;
            }
          }
        }
        if (!lstripFound)
          lstripExhaustedUntil = runEnd;
      }
      if (!found)
        continue;
      // `begin` is p, so white space taken by lstrip belongs to the match but not to the token
      // text.
      Match match{p, tokenEnd, tokenBegin, tokenEnd};
      if (tokens_[static_cast<std::size_t>(token)].rstrip)
        match.end = endOfWhiteSpace(text, tokenEnd);
      out.push_back(match);
      position = match.end;
      matched = true;
    }
    if (!matched)
      break;
  }
}

void AddedTokenMatcher::split(std::string_view text, std::vector<std::string> &out) const {
  // The thread-local vector keeps its storage between calls. `out` is appended to, not cleared.
  thread_local std::vector<Match> matches;
  findAll(text, matches);
  std::size_t previous = 0;
  for (const Match &match : matches) {
    if (match.begin > previous)
      out.emplace_back(text.substr(previous, match.begin - previous));
    out.emplace_back(text.substr(match.tokenBegin, match.tokenEnd - match.tokenBegin));
    previous = match.end;
  }
  if (previous < text.size())
    out.emplace_back(text.substr(previous));
}

} // namespace deduve
