#pragma once

#include "platform/input/ClipboardHandover.hpp"
#include "platform/system/Executor.hpp"
#include "platform/x11/X11Connection.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace platform {

class X11Pasteboard;

// How the hand-over connects and how long it waits for the clipboard manager.
struct X11ClipboardHandoverOptions {
  // The display (default: $DISPLAY).
  X11ConnectionOptions connection = {};
  // How long the manager gets to read the contents and answer: enough for a few megabytes from a
  // busy manager, short enough for a session ending its programs at logout.
  std::chrono::milliseconds limit = std::chrono::seconds(3);
  // How often the answer is looked for meanwhile.
  std::chrono::milliseconds poll = std::chrono::milliseconds(10);
};

// Hands the clipboard an X11Pasteboard serves to the owner of CLIPBOARD_MANAGER, as a program
// about to exit does on X11 desktops: it converts that selection to SAVE_TARGETS, naming in the
// property the targets to keep (every target the pasteboard serves its contents under). The
// manager then reads them from the pasteboard, which keeps answering on its own thread, takes
// the clipboard itself and answers the conversion; an answer without a property is a refusal.
//
// The main executor keeps running meanwhile (a restore or a redraw may be due): the answer is
// looked for on it every `poll`, until `limit` on its clock has passed. Each hand-over opens a
// connection of its own for the conversion, closed when it ends.
class X11ClipboardHandover final : public ClipboardHandover {
public:
  X11ClipboardHandover(std::shared_ptr<X11Pasteboard> pasteboard, std::shared_ptr<Executor> main,
                       X11ClipboardHandoverOptions options = {});

  void handOver(Done done) override;

private:
  struct Transfer;
  // Starts the conversion; an outcome when there is nothing to wait for.
  std::optional<Outcome> request(Transfer &transfer) const;
  // Looks for the manager's answer, and again after `poll` until the deadline.
  static void look(const std::shared_ptr<Transfer> &transfer);

  std::shared_ptr<X11Pasteboard> pasteboard_;
  std::shared_ptr<Executor> main_;
  X11ClipboardHandoverOptions options_;
};

} // namespace platform
