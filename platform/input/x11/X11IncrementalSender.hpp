#pragma once

#include "platform/system/Clock.hpp"
#include "platform/x11/X11Connection.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

union _XEvent;

namespace platform {

// Hands selection values too large for one request to the clients that ask for them, in parts
// (the INCR protocol): the answer's property holds the type INCR and the size, and each time the
// requestor deletes the property it finds the next part there, an empty one last. A requestor
// that takes no part for kStallLimit (a program that hangs, or quit) is given up, and at most
// kMaxTransfers run at once, so a transfer holds neither time nor memory for good.
//
// Used only on the thread that reads the connection's events (with its lock held), which hands
// it every PropertyNotify.
class X11IncrementalSender {
public:
  static constexpr std::chrono::seconds kStallLimit{10};
  static constexpr std::size_t kMaxTransfers = 8;

  // Parts are `chunkBytes` long (at least 1).
  X11IncrementalSender(X11Connection &connection, std::shared_ptr<SteadyClock> clock,
                       std::size_t chunkBytes);
  X11IncrementalSender(const X11IncrementalSender &) = delete;
  X11IncrementalSender &operator=(const X11IncrementalSender &) = delete;

  // Starts handing `bytes` of `type` to `requestor` through its `property`, replacing a transfer
  // through the same property, and writes the header: the answer to the request names `property`
  // then. False when kMaxTransfers are under way. The caller traps the protocol errors of a
  // requestor that is gone (it is given up once stalled).
  bool start(X11Id requestor, X11Id property, X11Id type, std::string bytes);

  // Writes the next part when `event` tells that a requestor took the last one. True when the
  // event was a transfer's.
  bool onEvent(const _XEvent &event);

  // Gives up the transfers whose requestor took no part for kStallLimit. Not under an error
  // trap of the caller's (it sets its own).
  void dropStalled();

private:
  struct Transfer {
    X11Id requestor = 0;
    X11Id property = 0;
    X11Id type = 0;
    std::string bytes;
    std::size_t offset = 0;
    SteadyClock::time_point lastStep;
  };

  // Ends the transfer at `index`, and the watch on its requestor unless another uses it.
  void finish(std::size_t index);
  // Writes the next part (empty at the end); false when the requestor is gone.
  bool writeNext(Transfer &transfer);

  X11Connection &connection_;
  std::shared_ptr<SteadyClock> clock_;
  std::size_t chunkBytes_;
  X11Id incr_ = 0;
  std::vector<Transfer> transfers_;
};

} // namespace platform
