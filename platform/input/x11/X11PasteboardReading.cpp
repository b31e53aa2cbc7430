#include "platform/input/x11/X11PasteboardState.hpp"

#include "platform/text/Utf8.hpp"
#include "platform/x11/X11EventThread.hpp"

#include "platform/x11/Xlib.hpp"
#include <X11/Xatom.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform {

using x11pasteboard::isTextTarget;
using x11pasteboard::kMetaTargets;

namespace {

std::string latin1ToUtf8(const std::string &latin1) {
  std::string out;
  for (const char c : latin1) {
    appendUtf8(out, static_cast<unsigned char>(c));
  }
  return out;
}

bool hasText(const PasteboardContents &contents) {
  return std::any_of(contents.begin(), contents.end(), [](const PasteboardItem &item) {
    return item.type == Pasteboard::plainTextType;
  });
}

} // namespace

// Reads run with the event thread's lock held: events read here that are not the transfer's
// stay queued for the thread.

void X11Pasteboard::ReadBudget::noteAnswer() {
  if (grace > std::chrono::steady_clock::duration::zero()) {
    deadline = std::min(limit, std::max(deadline, std::chrono::steady_clock::now() + grace));
  }
}

bool X11Pasteboard::requestConversion(X11Id selection, X11Id target, ReadBudget &budget) const {
  auto &state = *state_;
  X11Connection &connection = *state.connection;
  if (budget.ranOut || budget.overflowed) {
    return false;
  }
  if (std::chrono::steady_clock::now() >= budget.deadline) {
    budget.ranOut = true;
    return false;
  }
  const Window window = connection.ownWindow();
  const X11Id property = transferProperty(budget);
  XDeleteProperty(connection.display(), window, property);
  XConvertSelection(connection.display(), selection, target, property, window, CurrentTime);
  XEvent event;
  const bool answered = connection.waitForEvent(
      [&](const XEvent &candidate) {
        return candidate.type == SelectionNotify && candidate.xselection.requestor == window &&
               candidate.xselection.selection == selection &&
               candidate.xselection.target == target &&
               (candidate.xselection.property == property || candidate.xselection.property == None);
      },
      event, budget.deadline);
  if (!answered) {
    budget.ranOut = true;
    return false;
  }
  budget.noteAnswer();
  return event.xselection.property != None;
}

std::optional<X11Property> X11Pasteboard::takeTransferProperty(ReadBudget &budget) const {
  auto &state = *state_;
  auto value =
      state.connection->readProperty(state.connection->ownWindow(), transferProperty(budget),
                                     X11PropertyRead{.maxBytes = budget.bytesLeft, .remove = true});
  // The own window does not vanish: a value that cannot be read is one too large.
  budget.overflowed = budget.overflowed || !value;
  return value;
}

bool X11Pasteboard::isNewTransferValue(const XEvent &event, X11Id property) const {
  return event.type == PropertyNotify && event.xproperty.window == ownerWindow() &&
         event.xproperty.atom == property && event.xproperty.state == PropertyNewValue;
}

X11Id X11Pasteboard::transferProperty(const ReadBudget &budget) const {
  return budget.property != 0 ? budget.property : state_->property;
}

std::optional<X11Property> X11Pasteboard::readIncrementally(ReadBudget &budget) const {
  X11Connection &connection = *state_->connection;
  // Each chunk appears as a new value of the property, an empty one ends it. The whole transfer
  // shares the call's deadline, so an owner that trickles chunks cannot stretch it past the
  // budget's limit.
  X11Property whole;
  for (;;) {
    XEvent event;
    if (!connection.waitForEvent(
            [&](const XEvent &e) { return isNewTransferValue(e, transferProperty(budget)); }, event,
            budget.deadline)) {
      budget.ranOut = true;
      return std::nullopt;
    }
    const auto chunk = takeTransferProperty(budget);
    if (!chunk) {
      return std::nullopt;
    }
    if (chunk->type == None) {
      continue; // a notice without a value to read
    }
    whole.type = chunk->type;
    whole.format = chunk->format;
    if (chunk->bytes.empty()) {
      return whole;
    }
    whole.bytes += chunk->bytes;
    if (whole.bytes.size() > budget.bytesLeft) {
      budget.overflowed = true;
      return std::nullopt;
    }
    budget.noteAnswer();
  }
}

std::optional<X11Property> X11Pasteboard::readTarget(X11Id selection, X11Id target,
                                                     ReadBudget &budget) const {
  X11Connection &connection = *state_->connection;
  if (!requestConversion(selection, target, budget)) {
    return std::nullopt;
  }
  // Notices of the value the owner stored before answering are stale from here on.
  XEvent stale;
  while (connection.waitForEvent(
      [&](const XEvent &e) { return isNewTransferValue(e, transferProperty(budget)); }, stale,
      std::chrono::steady_clock::time_point{})) {
  }
  auto value = takeTransferProperty(budget);
  if (value && value->type == state_->incr) {
    value = readIncrementally(budget);
  }
  if (!value) {
    return std::nullopt;
  }
  budget.bytesLeft -= std::min(budget.bytesLeft, value->bytes.size());
  return value;
}

std::optional<std::string> X11Pasteboard::readBytes(X11Id selection, X11Id target,
                                                    ReadBudget &budget) const {
  auto value = readTarget(selection, target, budget);
  if (!value) {
    return std::nullopt;
  }
  if (value->type == XA_STRING) {
    return latin1ToUtf8(value->bytes);
  }
  return std::move(value->bytes);
}

std::optional<std::string> X11Pasteboard::readText(X11Id selection, ReadBudget &budget) const {
  X11Connection &connection = *state_->connection;
  for (const char *name : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
    const X11Id target = connection.atom(name);
    auto value = readTarget(selection, target, budget);
    if (!value && (budget.ranOut || budget.overflowed)) {
      return std::nullopt; // another target would take as long, or be as large
    }
    // An answer of another type (a number, a list of atoms) is not text, whatever was asked.
    if (!value || value->format != 8 ||
        (value->type != target && !isTextTarget(connection.atomName(value->type)))) {
      continue;
    }
    if (value->type == XA_STRING) {
      return latin1ToUtf8(value->bytes);
    }
    return std::move(value->bytes);
  }
  return std::nullopt;
}

std::optional<std::string> X11Pasteboard::data(const std::string &type) const {
  auto guard = thread_->lock();
  auto &state = *state_;
  if (state.owned) {
    const PasteboardItem *item = state.find(type);
    return item != nullptr ? std::optional(item->data) : std::nullopt;
  }
  if (state.connection->isLost() ||
      XGetSelectionOwner(state.connection->display(), state.clipboard) == None) {
    return std::nullopt;
  }
  ReadBudget budget{std::chrono::steady_clock::now() + options_.replyTimeout,
                    options_.maxReadBytes};
  if (type == plainTextType) {
    return readText(state.clipboard, budget);
  }
  return readBytes(state.clipboard, state.connection->atom(type), budget);
}

PasteboardContents X11Pasteboard::contents() const {
  auto guard = thread_->lock();
  auto &state = *state_;
  if (state.owned) {
    return state.items;
  }
  PasteboardContents result;
  if (state.connection->isLost() ||
      XGetSelectionOwner(state.connection->display(), state.clipboard) == None) {
    return result;
  }
  ReadBudget budget{std::chrono::steady_clock::now() + options_.contentsTimeout,
                    options_.maxReadBytes};
  return readContents(state.clipboard, budget);
}

std::optional<PasteboardContents> X11Pasteboard::contentsToKeep() const {
  auto guard = thread_->lock();
  auto &state = *state_;
  if (state.owned) {
    return state.items;
  }
  if (state.connection->isLost() ||
      XGetSelectionOwner(state.connection->display(), state.clipboard) == None) {
    return PasteboardContents{};
  }
  return readSelectionToKeep(state.clipboard, /*again=*/true);
}

std::optional<PasteboardContents> X11Pasteboard::readSelectionToKeep(X11Id selection,
                                                                     bool again) const {
  // A busy machine, or a large copy handed over in parts: an owner that answers gets the time it
  // keeps using, within the limit; one that did not answer at first is asked again.
  const auto start = std::chrono::steady_clock::now();
  ReadBudget budget{start + options_.contentsTimeout, options_.maxReadBytes};
  if (again) {
    budget.grace = options_.contentsRetryTimeout;
    budget.limit = start + options_.contentsRetryLimit;
  }
  PasteboardContents contents = readContents(selection, budget);
  if (budget.ranOut && !budget.overflowed && again) {
    const auto now = std::chrono::steady_clock::now();
    budget = ReadBudget{now + options_.contentsRetryTimeout, options_.maxReadBytes,
                        options_.contentsRetryTimeout, now + options_.contentsRetryLimit,
                        state_->retryProperty};
    contents = readContents(selection, budget);
  }
  // The text is read first: contents with it are given back even when a later target was cut
  // short, as before, but without it they are not known.
  if ((budget.ranOut || budget.overflowed) && !hasText(contents)) {
    return std::nullopt;
  }
  return contents;
}

PasteboardContents X11Pasteboard::readContents(X11Id selection, ReadBudget &budget) const {
  auto &state = *state_;
  PasteboardContents result;
  const auto offered = readTarget(selection, state.targets, budget);
  if (!offered || offered->format != 32) {
    return result;
  }
  std::vector<std::pair<X11Id, std::string>> others;
  bool offersText = false;
  for (const std::uint32_t atom : offered->items32()) {
    const std::string name = state.connection->atomName(atom);
    if (name.empty() ||
        std::find_if(std::begin(kMetaTargets), std::end(kMetaTargets),
                     [&](const char *meta) { return name == meta; }) != std::end(kMetaTargets)) {
      continue;
    }
    if (isTextTarget(name)) {
      offersText = true;
    } else if (std::none_of(others.begin(), others.end(),
                            [&](const auto &other) { return other.second == name; })) {
      others.emplace_back(atom, name);
    }
  }
  // The text first: it is what a user most likely copied, and what must survive a short budget.
  if (offersText) {
    if (auto text = readText(selection, budget)) {
      result.push_back({plainTextType, std::move(*text)});
    }
  }
  for (const auto &[atom, name] : others) {
    if (auto bytes = readBytes(selection, atom, budget)) {
      result.push_back({name, std::move(*bytes)});
    }
  }
  return result;
}

} // namespace platform
