/*
 * Keeps a caret and an anchor as byte offsets into caller-owned UTF-8 text, and turns moves,
 * pointer presses, typing, deletions and clipboard keys into updates of those offsets and of the
 * text. Moves, presses and edits first snap the offsets back to scalar starts, so a caret left
 * inside a scalar is never used to split one. Every edit goes through replaceSelection, which
 * collapses the selection after the new bytes and forgets the goal column. Only a run of Up and
 * Down moves keeps that column across calls. handleKey maps keys and modifiers onto these
 * operations.
 */
#include "platform/ui/TextEditingState.hpp"

#include "platform/input/Pasteboard.hpp"
#include "platform/text/Utf8.hpp"

#include <algorithm>

namespace platform::ui {

namespace {

// At 0 this stays 0; otherwise the scalar start at or before offset-1 is the boundary just before
// offset.
std::size_t previousBoundary(const std::string &text, std::size_t offset) {
  return offset == 0 ? 0 : scalarStartAtOrBefore(text, offset - 1);
}

// Clamping at text.size() makes Right or forward delete at the end a no-op.
std::size_t nextBoundary(const std::string &text, std::size_t offset) {
  if (offset >= text.size()) {
    return text.size();
  }
  platform::nextScalar(text, offset);
  return offset;
}

// Counts scalars in [from, to) by stepping boundaries, giving a column in scalars: "añb" from 0 to
// 4 is 3 columns though it spans 4 bytes.
std::size_t scalarsBetween(const std::string &text, std::size_t from, std::size_t to) {
  std::size_t count = 0;
  while (from < to) {
    from = nextBoundary(text, from);
    ++count;
  }
  return count;
}

} // namespace

std::pair<std::size_t, std::size_t> TextEditingState::selection() const {
  return {std::min(caret_, anchor_), std::max(caret_, anchor_)};
}

std::string TextEditingState::selectedText(const std::string &text) const {
  const auto [from, to] = selection();
  // A start at or past the end gives an empty string; otherwise substr clamps an overlong range.
  return from < text.size() ? text.substr(from, to - from) : std::string();
}

void TextEditingState::reset(const std::string &text) {
  caret_ = anchor_ = text.size();
  goalColumn_.reset();
}

void TextEditingState::moveTo(std::size_t offset, bool extend) {
  caret_ = offset;
  if (!extend) {
    anchor_ = offset;
  }
}

std::size_t TextEditingState::lineStart(const std::string &text, std::size_t offset) const {
  // Searching from offset-1 keeps a newline at offset as the end of the current line: in "ab\ncd"
  // offset 3 gives 3, and offset 2 gives 0.
  const std::size_t newline = offset == 0 ? std::string::npos : text.rfind('\n', offset - 1);
  return newline == std::string::npos ? 0 : newline + 1;
}

std::size_t TextEditingState::lineEnd(const std::string &text, std::size_t offset) const {
  const std::size_t newline = text.find('\n', offset);
  return newline == std::string::npos ? text.size() : newline;
}

std::size_t TextEditingState::verticalTarget(const std::string &text, bool down) {
  const std::size_t start = lineStart(text, caret_);
  // The column is measured only on the first vertical move of a run, so a short line in between
  // does not shrink it.
  if (!goalColumn_) {
    goalColumn_ = scalarsBetween(text, start, caret_);
  }
  std::size_t target = 0;
  if (down) {
    const std::size_t end = lineEnd(text, caret_);
    // Down on the last line goes to the end of the text, and Up on the first line goes to 0.
    if (end == text.size()) {
      return text.size();
    }
    target = end + 1;
  } else {
    if (start == 0) {
      return 0;
    }
    target = lineStart(text, start - 1);
  }
  const std::size_t end = lineEnd(text, target);
  // Walks at most goalColumn scalars and stops at the line's end: with goal 5 and target line "ab"
  // the caret lands after "b", and the next Down still aims at column 5.
  for (std::size_t column = 0; column < *goalColumn_ && target < end; ++column) {
    target = nextBoundary(text, target);
  }
  return target;
}

void TextEditingState::move(const std::string &text, Motion motion, bool extend) {
  // Snapping both ends first means the helpers and selection() below work from scalar starts.
  caret_ = scalarStartAtOrBefore(text, caret_);
  anchor_ = scalarStartAtOrBefore(text, anchor_);
  const bool vertical = motion == Motion::up || motion == Motion::down;
  // Any other motion ends a vertical run, so the next Up or Down measures a fresh column.
  if (!vertical) {
    goalColumn_.reset();
  }
  const auto [from, to] = selection();
  switch (motion) {
  case Motion::left:
    // Without Shift a selection collapses to its start rather than moving past it.
    moveTo(hasSelection() && !extend ? from : previousBoundary(text, caret_), extend);
    return;
  case Motion::right:
    moveTo(hasSelection() && !extend ? to : nextBoundary(text, caret_), extend);
    return;
  case Motion::up:
  case Motion::down:
    moveTo(verticalTarget(text, motion == Motion::down), extend);
    return;
  case Motion::lineStart:
    moveTo(lineStart(text, caret_), extend);
    return;
  case Motion::lineEnd:
    moveTo(lineEnd(text, caret_), extend);
    return;
  case Motion::documentStart:
    moveTo(0, extend);
    return;
  case Motion::documentEnd:
    moveTo(text.size(), extend);
    return;
  }
}

void TextEditingState::place(const std::string &text, std::size_t offset, bool extend) {
  goalColumn_.reset();
  moveTo(scalarStartAtOrBefore(text, offset), extend);
  // With extend the old anchor is kept, so it is snapped too.
  anchor_ = scalarStartAtOrBefore(text, anchor_);
}

void TextEditingState::selectAll(const std::string &text) {
  goalColumn_.reset();
  anchor_ = 0;
  caret_ = text.size();
}

void TextEditingState::replaceSelection(std::string &text, std::string_view with) {
  caret_ = scalarStartAtOrBefore(text, caret_);
  anchor_ = scalarStartAtOrBefore(text, anchor_);
  const auto [from, to] = selection();
  // Text "hello" with anchor 1, caret 3 and with "XY" becomes "hXYlo", and caret and anchor both
  // go to 3, after the inserted bytes.
  text.replace(from, to - from, with);
  caret_ = anchor_ = from + with.size();
  goalColumn_.reset();
}

void TextEditingState::insert(std::string &text, std::string_view typed) {
  replaceSelection(text, platform::repairUtf8(typed));
}

void TextEditingState::deleteBackward(std::string &text) {
  if (!hasSelection()) {
    // Widening the empty selection to one scalar lets replaceSelection do the removal; at offset 0
    // the range stays empty and nothing is removed.
    anchor_ = previousBoundary(text, scalarStartAtOrBefore(text, caret_));
  }
  replaceSelection(text, {});
}

void TextEditingState::deleteForward(std::string &text) {
  if (!hasSelection()) {
    anchor_ = nextBoundary(text, scalarStartAtOrBefore(text, caret_));
  }
  replaceSelection(text, {});
}

bool TextEditingState::handleKey(std::string &text, Key key, unsigned modifiers,
                                 Pasteboard *pasteboard) {
  const bool extend = (modifiers & kShift) != 0;
  const bool command = (modifiers & kCommand) != 0;
  using Kind = Key::Kind;
  switch (key.kind) {
  case Kind::left:
    move(text, Motion::left, extend);
    return true;
  case Kind::right:
    move(text, Motion::right, extend);
    return true;
  case Kind::up:
    move(text, Motion::up, extend);
    return true;
  case Kind::down:
    move(text, Motion::down, extend);
    return true;
  case Kind::home:
    move(text, command ? Motion::documentStart : Motion::lineStart, extend);
    return true;
  case Kind::end:
    move(text, command ? Motion::documentEnd : Motion::lineEnd, extend);
    return true;
  case Kind::deleteKey:
    deleteBackward(text);
    return true;
  case Kind::forwardDelete:
    deleteForward(text);
    return true;
  case Kind::character:
    break;
  default:
    return false;
  }
  // Character keys count only as Command shortcuts, with Shift the only extra modifier allowed;
  // otherwise false leaves the key to the caller.
  if (!command || (modifiers & ~(kCommand | kShift)) != 0) {
    return false;
  }
  switch (key.character) {
  case 'a':
    selectAll(text);
    return true;
  case 'c':
  case 'x':
    // The key is taken even with nothing selected or no pasteboard.
    if (hasSelection() && pasteboard != nullptr) {
      pasteboard->clearContents();
      // Cut removes the selection only after setString succeeds, so a failed copy leaves the text
      // untouched.
      if (pasteboard->setString(selectedText(text)) && key.character == 'x') {
        replaceSelection(text, {});
      }
    }
    return true;
  case 'v':
    if (pasteboard != nullptr) {
      if (const auto pasted = pasteboard->string()) {
        insert(text, *pasted);
      }
    }
    return true;
  default:
    return false;
  }
}

void TextEditorState::sync(const std::string &text) {
  // The first call and any changed text reset the caret to the end; the same text keeps caret,
  // anchor and goal column.
  if (!seenText || *seenText != text) {
    editing.reset(text);
    seenText = text;
  }
}

} // namespace platform::ui
