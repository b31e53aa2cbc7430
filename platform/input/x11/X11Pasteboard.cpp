/*
 * Owns the CLIPBOARD selection for this program and takes PRIMARY on request, keeping all mutable
 * state in a shared State that an X11EventThread updates from server events through onEvent. Each
 * public method except waitUntilSettled takes the thread's lock before touching that state. The
 * constructor opens the connection, requires XFixes, interns atoms, sizes writes, asks for
 * selection-owner notices and only then starts the thread. clearContents takes the clipboard with
 * empty contents, and setData adds items only while it is held. offerAsPrimary and
 * lendSelectionsToFocusedProgram save what PRIMARY held before, and returnLentSelections gives
 * that back.
 */
#include "platform/input/x11/X11Pasteboard.hpp"

#include "platform/input/x11/X11PasteboardState.hpp"
#include "platform/x11/X11EventThread.hpp"

#include "platform/x11/Xlib.hpp"
#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>

namespace platform {

using x11pasteboard::clientOf;

// The event thread's handler captures state_ by shared pointer, so State stays alive for as long
// as that handler can run.
X11Pasteboard::X11Pasteboard(X11PasteboardOptions options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {
  auto &state = *state_;
  state.connection = X11Connection::open(options_.connection);
  state.changeCount = &changeCount_;
  Display *display = state.connection->display();
  int errorBase = 0;
  // Without XFixes no owner-change notices arrive, so construction throws; fixesEventBase is kept
  // in the state.
  if (!XFixesQueryExtension(display, &state.fixesEventBase, &errorBase)) {
    throw X11Error("The X display '" + state.connection->displayName() +
                   "' has no XFixes extension");
  }
  state.clipboard = state.connection->atom("CLIPBOARD");
  state.targets = state.connection->atom("TARGETS");
  state.timestamp = state.connection->atom("TIMESTAMP");
  state.utf8String = state.connection->atom("UTF8_STRING");
  state.incr = state.connection->atom("INCR");
  state.property = state.connection->atom("_MURMURQUILL_SELECTION");
  state.retryProperty = state.connection->atom("_MURMURQUILL_SELECTION_AGAIN");
  // Request sizes are in 4-byte units, and the extended size is 0 without BIG-REQUESTS; e.g. 65535
  // units give 262140 bytes, less 256 leaves 261884 per write.
  long units = XExtendedMaxRequestSize(display);
  if (units == 0) {
    units = XMaxRequestSize(display);
  }
  // A request's header and the property's fields take a few dozen bytes of its length.
  state.maxWriteBytes = static_cast<std::size_t>(units) * 4 - 256;
  // A maxServedChunk of 0 leaves the server's limit in place.
  if (options_.maxServedChunk > 0) {
    state.maxWriteBytes = std::min(state.maxWriteBytes, options_.maxServedChunk);
  }
  state.incremental = std::make_unique<X11IncrementalSender>(
      *state.connection, options_.clock ? options_.clock : SteadyClock::system(),
      state.maxWriteBytes);
  // CLIPBOARD is watched for new owners, destroyed owner windows and closed owner clients; PRIMARY
  // only for new owners.
  XFixesSelectSelectionInput(display, state.connection->ownWindow(), state.clipboard,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XFixesSelectSelectionInput(display, state.connection->ownWindow(), state.primary,
                             XFixesSetSelectionOwnerNotifyMask);
  // Syncs so the selection-input requests reach the server before the event thread starts reading.
  XSync(display, False);
  thread_ = std::make_unique<X11EventThread>(
      state.connection, [state = state_](XEvent &event) { state->onEvent(event); }, nullptr);
}

// Stops the event thread first, so its handler no longer runs while the rest is torn down.
X11Pasteboard::~X11Pasteboard() { thread_.reset(); }

X11Id X11Pasteboard::ownerWindow() const { return state_->connection->ownWindow(); }

std::int64_t X11Pasteboard::clearContents() {
  auto guard = thread_->lock();
  auto &state = *state_;
  // On a lost connection the change is still counted, but nothing is owned.
  if (state.connection->isLost()) {
    return ++changeCount_;
  }
  // XSetSelectionOwner fails silently when the time is older than the selection's last change, so
  // ownership is confirmed by reading the owner back.
  const unsigned long time = state.connection->serverTime();
  Display *display = state.connection->display();
  state.givePrimaryBack(time);
  state.settling.restart(time);
  XSetSelectionOwner(display, state.clipboard, state.connection->ownWindow(), time);
  state.owned = XGetSelectionOwner(display, state.clipboard) == state.connection->ownWindow();
  state.ownTime = time;
  if (state.owned) {
    // Only a taking that succeeded has its time recorded.
    state.uncountedOwnTimes.push_back(time);
  }
  // New contents start empty, untaken and with no paste target.
  state.items.clear();
  state.taken = false;
  state.pasteClient = 0;
  return ++changeCount_;
}

bool X11Pasteboard::contentsTaken() const {
  auto guard = thread_->lock();
  return state_->taken;
}

void X11Pasteboard::countTakesByAnyProgram() {
  auto guard = thread_->lock();
  state_->taken = false;
  state_->pasteClient = 0;
}

void X11Pasteboard::notePasteInto(X11Id window) {
  auto guard = thread_->lock();
  // None clears the paste target to 0; any other window is recorded as its client.
  state_->pasteClient = window != None ? clientOf(state_->connection->display(), window) : 0;
}

void X11Pasteboard::noteContentsTyped() {
  auto guard = thread_->lock();
  state_->taken = true;
}

void X11Pasteboard::returnLentSelections() {
  auto guard = thread_->lock();
  auto &state = *state_;
  if (state.connection->isLost()) {
    return;
  }
  const unsigned long time = state.connection->serverTime();
  state.givePrimaryBack(time);
  state.giveLentPrimaryBack(time);
}

void X11Pasteboard::lendSelectionsToFocusedProgram(const std::string &replacement) {
  auto guard = thread_->lock();
  auto &state = *state_;
  // Cleared first, so no replacement from an earlier lend survives a lost connection or a failed
  // read.
  state.lentReplacement.reset();
  if (state.connection->isLost()) {
    return;
  }
  Display *display = state.connection->display();
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // No focus, PointerRoot or the root window give no client to lend to (0).
  const bool known =
      focus != None && focus != PointerRoot && focus != state.connection->rootWindow();
  state.lentTo = known ? clientOf(display, focus) : 0;
  // The owner read next is the one lent from: a change of owner the server makes after this
  // request is a third program's (see takenSinceLent).
  state.lentSerial = NextRequest(display);
  const X11Id owner = XGetSelectionOwner(display, state.primary);
  // While this program holds PRIMARY, what the user had before (if saved) is kept rather than what
  // is served now.
  if (state.primaryOwned && owner == state.connection->ownWindow()) {
    state.lentSaved = state.primarySaved ? *state.primarySaved : state.primaryItems;
  } else if (owner != None && owner != state.connection->ownWindow()) {
    // If the other owner's PRIMARY reads empty, the given replacement text is kept to give back
    // instead.
    state.lentSaved = x11pasteboard::nonEmpty(readSelectionToKeep(state.primary, true));
    if (!state.lentSaved) {
      state.lentReplacement = PasteboardContents{{plainTextType, replacement}};
    }
    // A third program that took PRIMARY while it was read holds the user's selection now: what
    // was read is older, and is not given back over it (nor over the focused program's, which
    // took it from that third one).
    if (XGetSelectionOwner(display, state.primary) != owner) {
      state.lentSaved.reset();
      state.lentReplacement.reset();
    }
  } else {
    // No owner: empty contents are saved.
    state.lentSaved = PasteboardContents{};
  }
}

bool X11Pasteboard::offerAsPrimary() {
  auto guard = thread_->lock();
  auto &state = *state_;
  // PRIMARY can only mirror the clipboard while this program holds it.
  if (!state.owned || state.connection->isLost()) {
    return false;
  }
  Display *display = state.connection->display();
  // The notice of losing PRIMARY may not have been read yet: the server says who holds it.
  const X11Id primaryOwner = XGetSelectionOwner(display, state.primary);
  if (!state.primarySaved && state.lentSaved) {
    // PRIMARY is still lent for a replacement: what the user had is what that keeps.
    state.primarySaved = std::move(state.lentSaved);
    state.lentSaved.reset();
  }
  if (!state.primarySaved) {
    if (state.primaryOwned && primaryOwner == state.connection->ownWindow()) {
      state.primarySaved = state.primaryItems; // the user's, given back by an earlier clear
    } else if (primaryOwner != None && primaryOwner != state.connection->ownWindow()) {
      state.primarySaved = x11pasteboard::nonEmpty(readSelectionToKeep(state.primary, false));
    } else {
      state.primarySaved = PasteboardContents{};
    }
  }
  // A time of its own: PRIMARY may have changed hands since the clipboard was taken.
  const unsigned long time = state.connection->serverTime();
  XSetSelectionOwner(display, state.primary, state.connection->ownWindow(), time);
  state.primaryOwned = XGetSelectionOwner(display, state.primary) == state.connection->ownWindow();
  state.primaryTime = time;
  // PRIMARY serves the clipboard's items, or none when taking it failed.
  state.primaryItems = state.primaryOwned ? state.items : PasteboardContents{};
  state.primaryOffered = state.primaryOwned;
  // Failing to take PRIMARY leaves nothing to give back.
  if (!state.primaryOwned) {
    state.primarySaved.reset();
  }
  return state.primaryOwned;
}

PasteboardContents X11Pasteboard::primaryContents() const {
  auto guard = thread_->lock();
  auto &state = *state_;
  // While owned, the contents come from memory with no round trip.
  if (state.primaryOwned) {
    return state.primaryItems;
  }
  if (state.connection->isLost() ||
      XGetSelectionOwner(state.connection->display(), state.primary) == None) {
    return {};
  }
  // The read ends at contentsTimeout from now or after maxReadBytes, whichever comes first.
  ReadBudget budget{std::chrono::steady_clock::now() + options_.contentsTimeout,
                    options_.maxReadBytes};
  return readContents(state.primary, budget);
}

bool X11Pasteboard::waitUntilSettled(X11Id window, std::chrono::milliseconds quiet,
                                     std::chrono::milliseconds limit) {
  // Waits on the client of the window, as notePasteInto and lending also record clients; no
  // event-thread lock is taken here.
  return state_->settling.waitFor(clientOf(state_->connection->display(), window), quiet, limit);
}

bool X11Pasteboard::setData(const std::string &type, const std::string &data) {
  auto guard = thread_->lock();
  auto &state = *state_;
  // Fails when the clipboard is not held or the type is empty; an item of the same type has its
  // data replaced, so each type appears once.
  if (!state.owned || type.empty()) {
    return false;
  }
  for (auto &item : state.items) {
    if (item.type == type) {
      item.data = data;
      return true;
    }
  }
  state.items.push_back({type, data});
  return true;
}

} // namespace platform
