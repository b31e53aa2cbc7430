/*
 * Hands the clipboard this process owns over to a clipboard manager through the SAVE_TARGETS
 * convention. handOver() opens its own X connection. request() checks ownership and that a manager
 * exists, writes the served targets as an ATOM property on its window, and asks the manager to
 * convert SAVE_TARGETS. look() then polls that connection on the main executor until the manager's
 * SelectionNotify arrives, the connection is lost, or the deadline passes. A shared Transfer
 * carries the connection, deadline and callback between these steps, and finish() calls the
 * callback at most once.
 */
#include "platform/input/x11/X11ClipboardHandover.hpp"

#include "platform/input/x11/X11Pasteboard.hpp"
#include "platform/input/x11/X11PasteboardState.hpp"

#include "platform/x11/Xlib.hpp"
#include <X11/Xatom.h>

#include <cstring>
#include <vector>

namespace platform {

using x11pasteboard::kTextTargets;

// The state of one hand-over, kept alive by the shared_ptr that each queued look() holds.
struct X11ClipboardHandover::Transfer {
  std::shared_ptr<X11Connection> connection;
  // Held weakly: the transfer's own looks are queued on it.
  std::weak_ptr<Executor> main;
  Executor::Clock::time_point deadline;
  Executor::Clock::duration poll;
  Done done;
  Atom manager = None;
  Atom saveTargets = None;

  // The callback is moved out and cleared first, so a second finish() calls nothing.
  void finish(Outcome outcome) {
    Done call = std::move(done);
    done = nullptr;
    connection.reset(); // before the call: the caller may be about to end the process
    if (call) {
      call(outcome);
    }
  }
};

namespace {

// The targets the pasteboard serves `contents` under, as its answer to TARGETS names them.
std::vector<long> targetsOf(X11Connection &connection, const PasteboardContents &contents) {
  // Plain text expands to every text target except COMPOUND_TEXT, and other types go by their own
  // name as an atom, so the list follows the contents' order.
  std::vector<long> targets;
  for (const auto &item : contents) {
    if (item.type == Pasteboard::plainTextType) {
      for (const char *name : kTextTargets) {
        if (std::strcmp(name, "COMPOUND_TEXT") != 0) {
          targets.push_back(static_cast<long>(connection.atom(name)));
        }
      }
    } else {
      targets.push_back(static_cast<long>(connection.atom(item.type)));
    }
  }
  return targets;
}

} // namespace

X11ClipboardHandover::X11ClipboardHandover(std::shared_ptr<X11Pasteboard> pasteboard,
                                           std::shared_ptr<Executor> main,
                                           X11ClipboardHandoverOptions options)
    : pasteboard_(std::move(pasteboard)), main_(std::move(main)), options_(std::move(options)) {}

void X11ClipboardHandover::handOver(Done done) {
  auto transfer = std::make_shared<Transfer>();
  transfer->main = main_;
  transfer->deadline = main_->now() + options_.limit;
  transfer->poll = options_.poll;
  transfer->done = std::move(done);
  try {
    transfer->connection = X11Connection::open(options_.connection);
  } catch (const X11Error &) {
    transfer->finish(Outcome::failed);
    return;
  }
  // An outcome here ends the hand-over at once. Absent means the request went out and the answer
  // is awaited.
  if (const auto outcome = request(*transfer)) {
    transfer->finish(*outcome);
    return;
  }
  look(transfer);
}

std::optional<ClipboardHandover::Outcome> X11ClipboardHandover::request(Transfer &transfer) const {
  X11Connection &connection = *transfer.connection;
  const Atom clipboard = connection.atom("CLIPBOARD");
  transfer.manager = connection.atom("CLIPBOARD_MANAGER");
  transfer.saveTargets = connection.atom("SAVE_TARGETS");
  const Atom property = connection.atom("_MURMURQUILL_SAVE_TARGETS");
  // No request is made on a connection already lost while interning the atoms.
  if (connection.isLost()) {
    return Outcome::failed;
  }
  Display *display = connection.display();
  // Another owner means the clipboard is no longer this process's to hand over.
  if (XGetSelectionOwner(display, clipboard) != pasteboard_->ownerWindow()) {
    return Outcome::notOwned;
  }
  if (XGetSelectionOwner(display, transfer.manager) == None) {
    return Outcome::noManager;
  }
  // Read while this process owns the clipboard: what it serves, not another program's.
  const std::vector<long> targets = targetsOf(connection, pasteboard_->contents());
  if (targets.empty() || connection.isLost()) {
    return Outcome::notOwned; // owned, but holding nothing a manager could keep
  }
  // Format-32 property data is passed to Xlib as an array of long, hence the vector of long.
  XChangeProperty(display, connection.ownWindow(), property, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(targets.data()),
                  static_cast<int>(targets.size()));
  // The manager's reply arrives as a SelectionNotify on ownWindow, which look() waits for.
  XConvertSelection(display, transfer.manager, transfer.saveTargets, property,
                    connection.ownWindow(), CurrentTime);
  XFlush(display);
  return std::nullopt;
}

void X11ClipboardHandover::look(const std::shared_ptr<Transfer> &transfer) {
  X11Connection &connection = *transfer->connection;
  const Window window = connection.ownWindow();
  XEvent event;
  // A deadline already past: only what has arrived is looked at.
  if (connection.waitForEvent(
          [&](const XEvent &candidate) {
            // Matches only the manager's reply to this SAVE_TARGETS request on this window.
            return candidate.type == SelectionNotify && candidate.xselection.requestor == window &&
                   candidate.xselection.selection == transfer->manager &&
                   candidate.xselection.target == transfer->saveTargets;
          },
          event, std::chrono::steady_clock::time_point{})) {
    // A None property means the manager refused the conversion.
    transfer->finish(event.xselection.property != None ? Outcome::saved : Outcome::refused);
    return;
  }
  if (connection.isLost()) {
    transfer->finish(Outcome::failed);
    return;
  }
  const auto main = transfer->main.lock();
  // If the executor is gone, the transfer is dropped without calling the callback.
  if (!main) {
    return;
  }
  if (main->now() >= transfer->deadline) {
    transfer->finish(Outcome::timedOut);
    return;
  }
  // The queued task keeps the transfer alive until the next look.
  main->after(transfer->poll, [transfer] { look(transfer); });
}

} // namespace platform
