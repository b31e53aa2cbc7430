/*
 * Test pasteboard keeping items in a vector, one entry per type in write order. Clears and
 * external writes bump the change count, setData fails from a chosen attempt on, and an unreadable
 * flag hides the contents from every read.
 */
#include "platform/input/InMemoryPasteboard.hpp"

namespace platform {

std::int64_t InMemoryPasteboard::clearContents() {
  items_.clear();
  taken_ = false;
  anyProgramCounts_ = false;
  // Pre-increment: the returned count is the one after the clear, so 0 becomes 1.
  return ++changeCount_;
}

bool InMemoryPasteboard::setData(const std::string &type, const std::string &data) {
  const std::size_t attempt = attempts_++;
  if (attempt >= failFrom_) {
    return false;
  }
  // An existing type keeps its position and only its bytes change, so the contents stay one item
  // per type.
  for (auto &item : items_) {
    if (item.type == type) {
      item.data = data;
      return true;
    }
  }
  items_.push_back({type, data});
  return true;
}

std::optional<std::string> InMemoryPasteboard::data(const std::string &type) const {
  if (unreadable_) {
    return std::nullopt;
  }
  for (const auto &item : items_) {
    if (item.type == type) {
      return item.data;
    }
  }
  return std::nullopt;
}

PasteboardContents InMemoryPasteboard::contents() const {
  return unreadable_ ? PasteboardContents{} : items_;
}

std::optional<PasteboardContents> InMemoryPasteboard::contentsToKeep() const {
  if (unreadable_) {
    return std::nullopt;
  }
  return items_;
}

void InMemoryPasteboard::externalWrite(PasteboardContents contents) {
  items_ = std::move(contents);
  ++changeCount_;
}

void InMemoryPasteboard::countTakesByAnyProgram() {
  taken_ = false;
  anyProgramCounts_ = true;
}

void InMemoryPasteboard::take(bool byProgramPastedInto) {
  // Once true, it stays true until clearContents() or countTakesByAnyProgram() resets it.
  taken_ = taken_ || byProgramPastedInto || anyProgramCounts_;
}

} // namespace platform
