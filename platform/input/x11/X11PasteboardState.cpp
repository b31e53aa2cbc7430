#include "platform/input/x11/X11PasteboardState.hpp"

#include "platform/text/Utf8.hpp"

#include <X11/extensions/Xfixes.h>

#include <cstring>
#include <vector>

namespace platform {

using x11pasteboard::clientOf;
using x11pasteboard::isTextTarget;
using x11pasteboard::kTextTargets;

namespace {

// Characters outside Latin-1, and malformed bytes, become '?'.
std::string utf8ToLatin1(const std::string &utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t c = nextScalar(utf8, i);
    out += c <= 0xFF ? static_cast<char>(c) : '?';
  }
  return out;
}

} // namespace

// PRIMARY carried this process's contents only for their paste: what it held before comes back
// (served from now on), or it is given up when it held nothing. Nothing changes when no offer is
// in effect or another client has taken PRIMARY since: that client's selection is the user's now.
void X11Pasteboard::State::givePrimaryBack(unsigned long time) {
  primaryOffered = false;
  if (!primaryOwned || !primarySaved) {
    primarySaved.reset();
    return;
  }
  Display *display = connection->display();
  // The notice of losing PRIMARY may not have been read yet: the server says who holds it.
  if (XGetSelectionOwner(display, primary) != connection->ownWindow()) {
    primaryOwned = false;
    primaryItems.clear();
  } else if (!primarySaved->empty()) {
    primaryItems = std::move(*primarySaved);
  } else {
    XSetSelectionOwner(display, primary, None, time);
    primaryOwned = false;
    primaryItems.clear();
  }
  primarySaved.reset();
}

// PRIMARY went to the focused program for a replacement's selection: what it held before comes
// back, over whatever that program left there (its selection of the dictation, or nothing once
// the paste replaced it). A third program's selection since is the user's and stays.
void X11Pasteboard::State::giveLentPrimaryBack(unsigned long time) {
  std::optional<PasteboardContents> replacement = std::move(lentReplacement);
  lentReplacement.reset();
  Display *display = connection->display();
  if (!lentSaved) {
    // What PRIMARY held is unknown and lost to the program's selection: PRIMARY keeps the text
    // that took that selection's place rather than being left with no owner.
    if (replacement && XGetSelectionOwner(display, primary) == None) {
      servePrimary(std::move(*replacement), time);
    }
    return;
  }
  PasteboardContents saved = std::move(*lentSaved);
  lentSaved.reset();
  const Window owner = XGetSelectionOwner(display, primary);
  if (owner != None && owner != connection->ownWindow() && clientOf(display, owner) != lentTo) {
    return;
  }
  if (saved.empty() && owner == None) {
    return;
  }
  servePrimary(std::move(saved), time);
}

void X11Pasteboard::State::servePrimary(PasteboardContents contents, unsigned long time) {
  primaryOffered = false;
  Display *display = connection->display();
  primarySaved.reset();
  if (contents.empty()) {
    XSetSelectionOwner(display, primary, None, time);
    primaryOwned = false;
    primaryItems.clear();
    return;
  }
  XSetSelectionOwner(display, primary, connection->ownWindow(), time);
  primaryOwned = XGetSelectionOwner(display, primary) == connection->ownWindow();
  primaryTime = time;
  primaryItems = primaryOwned ? std::move(contents) : PasteboardContents{};
}

// A third program that takes PRIMARY while it is lent makes it the user's selection.
void X11Pasteboard::State::notePrimaryOwner(const XFixesSelectionNotifyEvent &notify) {
  if ((lentSaved || lentReplacement) &&
      x11pasteboard::takenSinceLent(connection->display(), notify, connection->ownWindow(), lentTo,
                                    lentSerial)) {
    lentSaved.reset();
    lentReplacement.reset();
  }
}

void X11Pasteboard::State::onEvent(XEvent &event) {
  incremental->dropStalled();
  if (event.type == PropertyNotify && incremental->onEvent(event)) {
    return;
  }
  if (event.type == fixesEventBase + XFixesSelectionNotify) {
    const auto &notify = reinterpret_cast<const XFixesSelectionNotifyEvent &>(event);
    if (notify.selection == primary) {
      notePrimaryOwner(notify);
      return;
    }
    if (notify.selection != clipboard) {
      return;
    }
    if (notify.subtype == XFixesSetSelectionOwnerNotify &&
        notify.owner == connection->ownWindow()) {
      const auto own =
          std::find(uncountedOwnTimes.begin(), uncountedOwnTimes.end(), notify.selection_timestamp);
      if (own != uncountedOwnTimes.end()) {
        uncountedOwnTimes.erase(uncountedOwnTimes.begin(), own + 1);
        settling.noteOwnerNotified(notify.selection_timestamp);
        return; // this process's own clear, counted when it happened
      }
    }
    ++*changeCount;
    return;
  }
  if (event.type == SelectionClear && event.xselectionclear.selection == primary &&
      event.xselectionclear.window == connection->ownWindow()) {
    // A clear that gave PRIMARY up announces itself after this process may have taken it again.
    if (XGetSelectionOwner(connection->display(), primary) == connection->ownWindow()) {
      return;
    }
    primaryOwned = false;
    primaryItems.clear();
    primarySaved.reset(); // the user selected something new: that is PRIMARY now
    return;
  }
  if (event.type == SelectionClear && event.xselectionclear.selection == clipboard &&
      event.xselectionclear.window == connection->ownWindow()) {
    // Another client took the clipboard, but this process may have taken it back since.
    if (XGetSelectionOwner(connection->display(), clipboard) == connection->ownWindow()) {
      return;
    }
    owned = false;
    items.clear();
    return;
  }
  if (event.type == SelectionRequest) {
    serve(event.xselectionrequest);
  }
}

void X11Pasteboard::State::serve(const XSelectionRequestEvent &request) {
  Display *display = connection->display();
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  // Clients of the old protocol name no property: the target stands for it.
  const Atom property = request.property != None ? request.property : request.target;
  const bool isClipboard = request.selection == clipboard && owned;
  const bool isPrimary = request.selection == primary && primaryOwned;
  const unsigned long since = isPrimary ? primaryTime : ownTime;
  const bool current = (isClipboard || isPrimary) && request.owner == connection->ownWindow() &&
                       (request.time == CurrentTime || request.time >= since);
  X11Connection::ErrorTrap trap(*connection);
  if (current) {
    if (request.target == connection->atom("MULTIPLE")) {
      serveMultiple(request, isPrimary ? primaryItems : items, property, reply);
    } else {
      serveItems(request, isPrimary ? primaryItems : items, property, reply);
    }
    if (reply.property != None) {
      noteTake(request, isClipboard, isPrimary);
    }
  }
  XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
  trap.finish();
  if (current && isClipboard && request.target == targets) {
    // Answered and flushed: the asking client knows what the clipboard holds.
    settling.noteTargetsAnswered(clientOf(display, request.requestor));
  }
}

// Noted before the answer goes out: whoever learns of the take (the restore of the user's
// clipboard) waits for this thread's lock, and by then the answer has left.
void X11Pasteboard::State::noteTake(const XSelectionRequestEvent &request, bool isClipboard,
                                    bool isPrimary) {
  // PRIMARY counts while it carries the paste's contents, not the user's given back.
  const bool pasted = isClipboard || (isPrimary && primaryOffered);
  if (pasted && request.target != targets && request.target != timestamp &&
      (pasteClient == 0 || clientOf(connection->display(), request.requestor) == pasteClient)) {
    taken = true;
  }
}

void X11Pasteboard::State::serveItems(const XSelectionRequestEvent &request,
                                      const PasteboardContents &served, Atom property,
                                      XSelectionEvent &reply) {
  Display *display = connection->display();
  const auto find = [&](const std::string &type) -> const PasteboardItem * {
    for (const auto &item : served) {
      if (item.type == type) {
        return &item;
      }
    }
    return nullptr;
  };
  {
    const std::string target = connection->atomName(request.target);
    if (request.target == targets) {
      std::vector<long> offered = {static_cast<long>(targets), static_cast<long>(timestamp)};
      for (const auto &item : served) {
        if (item.type == plainTextType) {
          for (const char *name : kTextTargets) {
            if (std::strcmp(name, "COMPOUND_TEXT") != 0) {
              offered.push_back(static_cast<long>(connection->atom(name)));
            }
          }
        } else {
          offered.push_back(static_cast<long>(connection->atom(item.type)));
        }
      }
      XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char *>(offered.data()),
                      static_cast<int>(offered.size()));
      reply.property = property;
    } else if (request.target == timestamp) {
      long time = static_cast<long>(request.selection == primary ? primaryTime : ownTime);
      XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char *>(&time), 1);
      reply.property = property;
    } else {
      const PasteboardItem *item = nullptr;
      Atom type = request.target;
      std::string converted;
      const std::string *bytes = nullptr;
      if (isTextTarget(target) && target != "COMPOUND_TEXT") {
        item = find(plainTextType);
        if (item != nullptr && target == "STRING") {
          converted = utf8ToLatin1(item->data);
          bytes = &converted;
          type = XA_STRING;
        } else if (item != nullptr) {
          bytes = &item->data;
          type = target == "TEXT" ? utf8String : request.target;
        }
      } else if ((item = find(target)) != nullptr) {
        bytes = &item->data;
      }
      if (bytes != nullptr && bytes->size() <= maxWriteBytes) {
        XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(bytes->data()),
                        static_cast<int>(bytes->size()));
        reply.property = property;
      } else if (bytes != nullptr &&
                 incremental->start(request.requestor, property, type,
                                    bytes == &converted ? std::move(converted) : *bytes)) {
        reply.property = property; // the first of its parts follows once the requestor asks
      }
    }
  }
}

} // namespace platform
