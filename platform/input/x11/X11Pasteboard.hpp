#pragma once

#include "platform/input/Pasteboard.hpp"
#include "platform/system/Clock.hpp"
#include "platform/x11/X11Connection.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

union _XEvent;

namespace platform {

class X11EventThread;

// How the X11 pasteboard connects and how long it waits for other clients.
struct X11PasteboardOptions {
  // The display (default: $DISPLAY).
  X11ConnectionOptions connection = {};
  // How long data() may wait for the owning client in all (every step of a chunked transfer
  // included); what has not arrived by then reads as absent. The app's editors paste through
  // data() on the thread that shows them, so a silent owner holds them up no longer than a save.
  std::chrono::milliseconds replyTimeout = std::chrono::milliseconds(400);
  // How long contents() may take in all, every target together: it runs before each paste, on
  // the thread that also shows the app, so a slow or hostile owner must not hold it up. Targets
  // not read by then are left out (the text is read first).
  std::chrono::milliseconds contentsTimeout = std::chrono::milliseconds(400);
  // contentsToKeep() and a replacement's lend give an owner that answers contentsRetryTimeout
  // more for each answer or part of a chunked transfer (a busy machine, a large copy), and ask
  // one that did not answer within contentsTimeout once more with that budget; each read ends
  // by contentsRetryLimit. Only an owner that keeps answering holds a read that long.
  std::chrono::milliseconds contentsRetryTimeout = std::chrono::milliseconds(2000);
  std::chrono::milliseconds contentsRetryLimit = std::chrono::milliseconds(10000);
  // Most bytes one call reads, every target of contents() together (chunked transfers
  // included); a target that would pass it reads as absent.
  std::size_t maxReadBytes = std::size_t{256} << 20;
  // Values larger than this are served in parts of at most this many bytes (the INCR protocol);
  // 0: as many as one request carries.
  std::size_t maxServedChunk = 0;
  // The time a transfer in parts is given up by, once its requestor has not taken a part for
  // X11IncrementalSender::kStallLimit.
  std::shared_ptr<SteadyClock> clock = SteadyClock::system();
};

// The CLIPBOARD selection of an X11 desktop as the pasteboard.
//
// clearContents() makes this process the selection owner; what setData adds is then served to
// any client that asks: the plain-text type as UTF8_STRING, TEXT, "text/plain;charset=utf-8",
// "text/plain" and STRING (Latin-1, '?' for what it cannot hold), every other type under the
// target named like it, plus TARGETS and TIMESTAMP, and MULTIPLE requests for several targets at
// once (a clipboard manager reads them so). While another client owns the selection,
// data() and contents() ask it (following chunked INCR transfers); contents() reads every target
// it offers (text once and first, as the plain-text type), which is what a caller keeps to write
// back later. Text is taken only from an answer of a text type in 8-bit items. A value larger than
// one X request is served in parts (INCR), so whatever was read can be written back; ownership
// lost to another client drops what was written, and setData then returns false until the next
// clear.
//
// The change count moves on every change of the selection's owner, seen through XFixes (this
// process's own clears counted when they happen, so a clear followed by changeCount() reads the
// new count at once).
//
// Used on one thread (the main executor's); requests from other clients are answered on an
// internal thread, also while that thread waits.
class X11Pasteboard final : public Pasteboard {
public:
  // Throws X11Error when the display cannot be opened or has no XFixes.
  explicit X11Pasteboard(X11PasteboardOptions options = {});
  ~X11Pasteboard() override;
  X11Pasteboard(const X11Pasteboard &) = delete;
  X11Pasteboard &operator=(const X11Pasteboard &) = delete;

  std::int64_t changeCount() const override { return changeCount_.load(); }
  std::int64_t clearContents() override;
  bool setData(const std::string &type, const std::string &data) override;
  std::optional<std::string> data(const std::string &type) const override;
  PasteboardContents contents() const override;
  // What the clipboard holds, read whole: within contentsTimeout, else read again (see
  // contentsRetryTimeout). Absent when its owner still did not answer, or it holds more than
  // maxReadBytes: such contents are unknown, not empty.
  std::optional<PasteboardContents> contentsToKeep() const override;

  // Serves what this process wrote as the PRIMARY selection too, as terminals paste it with
  // Shift+Insert, until the next clear or until another client takes PRIMARY. What PRIMARY held
  // before (read from its owner within contentsTimeout) is given back by the next clear, which
  // serves it as PRIMARY from then on, or gives PRIMARY up when it had no owner. An owner that
  // answered nothing in time is not taken for an empty PRIMARY: nothing is given back then, and
  // PRIMARY keeps the offer. False when this process does not own the clipboard or the server
  // refused.
  bool offerAsPrimary();

  // Gives PRIMARY back as the next clear would (see offerAsPrimary), leaving the clipboard as it
  // is: for a paste after which another client took the clipboard, PRIMARY, which nobody else
  // touched, still comes back. Nothing when no offer is in effect or another client took PRIMARY.
  void returnLentSelections() override;

  // Remembers what PRIMARY holds (read from its owner as contentsToKeep() reads the clipboard)
  // before the focused program selects text for a replacement; the next returnLentSelections()
  // serves it again, or gives PRIMARY up when it had no owner, unless a client other than the
  // focused window's took PRIMARY in between. When its owner answered nothing in time, what it
  // held is lost to the focused program's selection: PRIMARY stays as that program leaves it,
  // or, left with no owner, serves `replacement`.
  void lendSelectionsToFocusedProgram(const std::string &replacement) override;

  // Whether the program the paste went to (see notePasteInto) has asked for the contents written
  // since the last clear, the clipboard's or PRIMARY's while offered for the paste, and was
  // answered with them; a question of what they are (TARGETS) is not a take. Typed contents
  // count as taken (see noteContentsTyped).
  bool contentsTaken() const override;
  // From now on any client's take counts, and earlier ones (a clipboard manager's) do not.
  void countTakesByAnyProgram() override;
  // The paste key goes to `window`: only its client's take counts (any client's for None).
  void notePasteInto(X11Id window);
  // The contents were typed into the focused program instead of pasted: they are taken.
  void noteContentsTyped();

  // What PRIMARY holds: this process's offer, else what its owner answers (within
  // contentsTimeout).
  PasteboardContents primaryContents() const;

  // Waits, at most `limit`, until taking the clipboard by the last clear has settled for the
  // client of `window`: the server has told every client of the new owner (its notice reached
  // this process as well), and that client's question of what the clipboard holds (TARGETS) has
  // been answered, or it asked nothing within `quiet` of the notice. Toolkits ask on every
  // change of owner and ignore their paste key until the answer came. False when the limit
  // passed first.
  bool waitUntilSettled(X11Id window, std::chrono::milliseconds quiet,
                        std::chrono::milliseconds limit);

  // The window that owns the selection while this process does.
  X11Id ownerWindow() const;

private:
  struct State;
  // What is left of one call's time and bytes; every read of the call draws on it.
  struct ReadBudget {
    std::chrono::steady_clock::time_point deadline;
    std::size_t bytesLeft = 0;
    // How far each answer moves the deadline on, never past `limit` (zero: not at all).
    std::chrono::steady_clock::duration grace{};
    std::chrono::steady_clock::time_point limit{};
    // The property answers come through (0: the usual one). A read after one that ran out uses
    // another, so that the late answers of the first are not taken for its own.
    X11Id property = 0;
    // A wait ran past the deadline, or a value past the bytes: what was not read is unknown.
    bool ranOut = false;
    bool overflowed = false;

    void noteAnswer();
  };

  // What the owner of `selection` holds, read to be given back later: within contentsTimeout;
  // with `again`, each answer gives the owner contentsRetryTimeout more (within
  // contentsRetryLimit), and an owner that did not answer in time is asked once more with that
  // longer budget. Absent when the
  // contents are unknown: an owner that did not answer in time (a loaded machine) holds
  // something all the same, and giving back "nothing" would clear it.
  std::optional<PasteboardContents> readSelectionToKeep(X11Id selection, bool again) const;
  // Every target the owner of `selection` offers, read within `budget`.
  PasteboardContents readContents(X11Id selection, ReadBudget &budget) const;
  // The value of `target` as the owner answers it (a chunked transfer read whole).
  std::optional<X11Property> readTarget(X11Id selection, X11Id target, ReadBudget &budget) const;
  // The bytes of `target`, Latin-1 converted to UTF-8.
  std::optional<std::string> readBytes(X11Id selection, X11Id target, ReadBudget &budget) const;
  // The plain text, from the first text target that answers with text.
  std::optional<std::string> readText(X11Id selection, ReadBudget &budget) const;
  // Asks the owner of `selection` for `target`; true once it answered with a value.
  bool requestConversion(X11Id selection, X11Id target, ReadBudget &budget) const;
  // Reads and deletes the property an owner answers through.
  std::optional<X11Property> takeTransferProperty(ReadBudget &budget) const;
  // Follows a chunked (INCR) transfer to its end.
  std::optional<X11Property> readIncrementally(ReadBudget &budget) const;
  bool isNewTransferValue(const _XEvent &event, X11Id property) const;
  X11Id transferProperty(const ReadBudget &budget) const;

  X11PasteboardOptions options_;
  std::shared_ptr<State> state_;
  std::unique_ptr<X11EventThread> thread_;
  std::atomic<std::int64_t> changeCount_{0};
};

} // namespace platform
