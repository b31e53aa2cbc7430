#pragma once

// What the X11 pasteboard shares between its files: the state its event thread serves the
// selections from, and the names of the targets it serves and reads.

#include "platform/input/Pasteboard.hpp"
#include "platform/input/x11/SelectionSettling.hpp"
#include "platform/input/x11/X11IncrementalSender.hpp"
#include "platform/input/x11/X11Pasteboard.hpp"

#include "platform/x11/Xlib.hpp"
#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace platform {
namespace x11pasteboard {

// Targets that describe the selection or act on it instead of holding contents.
inline constexpr const char *kMetaTargets[] = {
    "TARGETS", "TIMESTAMP",        "MULTIPLE",        "SAVE_TARGETS",
    "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "_GTK_TEXT_BUFFER_CONTENTS"};
// Targets under which the plain text is served and read, the preferred first.
inline constexpr const char *kTextTargets[] = {
    "UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "text/plain", "STRING", "COMPOUND_TEXT"};

inline bool isTextTarget(const std::string &name) {
  return std::find_if(std::begin(kTextTargets), std::end(kTextTargets),
                      [&](const char *text) { return name == text; }) != std::end(kTextTargets);
}

// The part of a resource id that names the client which made it (the server gives every client
// the same mask).
inline unsigned long clientOf(Display *display, unsigned long id) {
  return id & ~reinterpret_cast<_XPrivDisplay>(display)->private4; // the resource mask
}

// What an owner of PRIMARY answered, to be given back; absent when nothing was read: an owner
// that answered nothing in time, or nothing readable, is not taken for an empty selection, and
// giving "nothing" back would leave PRIMARY with no owner.
inline std::optional<PasteboardContents> nonEmpty(std::optional<PasteboardContents> contents) {
  if (contents && contents->empty()) {
    contents.reset();
  }
  return contents;
}

// Whether a notice of PRIMARY's new owner tells of a program other than the one it was lent to
// (`lentTo`, a client) and this process (`own`) taking it after the request numbered
// `lentSerial`, the one that read the owner lent from. A notice carries the number of the last
// request of this connection the server had handled when it made the change; its time would
// not tell, since the server's clock counts milliseconds and a change made just before the
// lend can share its millisecond, and the notice may be handled only after the lend.
inline bool takenSinceLent(Display *display, const XFixesSelectionNotifyEvent &notify, Window own,
                           unsigned long lentTo, unsigned long lentSerial) {
  return notify.subtype == XFixesSetSelectionOwnerNotify && notify.owner != None &&
         notify.owner != own && notify.serial >= lentSerial &&
         clientOf(display, notify.owner) != lentTo;
}

} // namespace x11pasteboard

struct X11Pasteboard::State {
  std::shared_ptr<X11Connection> connection;
  std::atomic<std::int64_t> *changeCount = nullptr;
  int fixesEventBase = 0;
  Atom clipboard = None;
  Atom primary = XA_PRIMARY;
  Atom targets = None;
  Atom timestamp = None;
  Atom utf8String = None;
  Atom incr = None;
  Atom property = None;
  Atom retryProperty = None; // of a read after one that ran out
  // Values larger are handed over in parts.
  std::size_t maxWriteBytes = 0;
  std::unique_ptr<X11IncrementalSender> incremental;
  // Guarded by the event thread's lock.
  bool owned = false;
  // PRIMARY is served from `primaryItems` while this is set (see offerAsPrimary).
  bool primaryOwned = false;
  unsigned long primaryTime = 0;
  PasteboardContents primaryItems;
  // What PRIMARY held before the offer in effect, given back by the next clear.
  std::optional<PasteboardContents> primarySaved;
  // PRIMARY serves the clipboard's contents for their paste (see offerAsPrimary).
  bool primaryOffered = false;
  // What PRIMARY held before a replacement had the focused program select (see
  // lendSelectionsToFocusedProgram), the client of that program, and the number of the request
  // that read the owner it was lent from.
  std::optional<PasteboardContents> lentSaved;
  // When what PRIMARY held could not be read for the lend: the replacement's text, served when
  // the program leaves PRIMARY with no owner.
  std::optional<PasteboardContents> lentReplacement;
  unsigned long lentTo = 0;
  unsigned long lentSerial = 0;
  unsigned long ownTime = 0;
  // Times of this process's own clears whose XFixes notice has not arrived yet (counted when
  // they happened); notices can trail several quick clears.
  std::deque<unsigned long> uncountedOwnTimes;
  PasteboardContents items;
  // Whether the contents written since the last clear were taken (see contentsTaken), and the
  // client whose take counts (0: any).
  bool taken = false;
  unsigned long pasteClient = 0;

  // How far the last clear has settled (see waitUntilSettled).
  SelectionSettling settling;

  const PasteboardItem *find(const std::string &type) const {
    for (const auto &item : items) {
      if (item.type == type) {
        return &item;
      }
    }
    return nullptr;
  }

  void givePrimaryBack(unsigned long time);
  void giveLentPrimaryBack(unsigned long time);
  // Serves `contents` as PRIMARY from now on, or gives PRIMARY up when they are empty.
  void servePrimary(PasteboardContents contents, unsigned long time);
  void notePrimaryOwner(const XFixesSelectionNotifyEvent &notify);
  void onEvent(XEvent &event);
  void serve(const XSelectionRequestEvent &request);
  // Notes a take of the contents by `requestor` (see contentsTaken).
  void noteTake(const XSelectionRequestEvent &request, bool isClipboard, bool isPrimary);
  void serveItems(const XSelectionRequestEvent &request, const PasteboardContents &served,
                  Atom property, XSelectionEvent &reply);
  // Answers a MULTIPLE request (a clipboard manager's, reading every target at once) pair by
  // pair as serveItems answers one target.
  void serveMultiple(const XSelectionRequestEvent &request, const PasteboardContents &served,
                     Atom property, XSelectionEvent &reply);
};

} // namespace platform
