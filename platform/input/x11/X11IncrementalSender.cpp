#include "platform/input/x11/X11IncrementalSender.hpp"

#include "platform/x11/Xlib.hpp"

#include <algorithm>

namespace platform {

X11IncrementalSender::X11IncrementalSender(X11Connection &connection,
                                           std::shared_ptr<SteadyClock> clock,
                                           std::size_t chunkBytes)
    : connection_(connection), clock_(std::move(clock)),
      chunkBytes_(std::max<std::size_t>(chunkBytes, 1)), incr_(connection.atom("INCR")) {}

bool X11IncrementalSender::start(X11Id requestor, X11Id property, X11Id type, std::string bytes) {
  const auto same = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer &t) {
    return t.requestor == requestor && t.property == property;
  });
  if (same != transfers_.end()) {
    transfers_.erase(same); // the requestor asked again through the same property
  } else if (transfers_.size() >= kMaxTransfers) {
    return false;
  }
  Display *display = connection_.display();
  // Watched before the header is written: the requestor may delete it at once.
  XSelectInput(display, requestor, PropertyChangeMask);
  long size = static_cast<long>(bytes.size());
  XChangeProperty(display, requestor, property, incr_, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&size), 1);
  transfers_.push_back({requestor, property, type, std::move(bytes), 0, clock_->now()});
  return true;
}

bool X11IncrementalSender::onEvent(const XEvent &event) {
  if (event.type != PropertyNotify || event.xproperty.state != PropertyDelete) {
    return false;
  }
  const auto found = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer &t) {
    return t.requestor == event.xproperty.window && t.property == event.xproperty.atom;
  });
  if (found == transfers_.end()) {
    return false;
  }
  Transfer &transfer = *found;
  const bool last = transfer.offset == transfer.bytes.size();
  if (!writeNext(transfer) || last) {
    finish(static_cast<std::size_t>(found - transfers_.begin()));
  }
  return true;
}

bool X11IncrementalSender::writeNext(Transfer &transfer) {
  const std::size_t size = std::min(chunkBytes_, transfer.bytes.size() - transfer.offset);
  X11Connection::ErrorTrap trap(connection_);
  XChangeProperty(connection_.display(), transfer.requestor, transfer.property, transfer.type, 8,
                  PropModeReplace,
                  reinterpret_cast<const unsigned char *>(transfer.bytes.data()) + transfer.offset,
                  static_cast<int>(size));
  transfer.offset += size;
  transfer.lastStep = clock_->now();
  return trap.finish() == 0;
}

void X11IncrementalSender::dropStalled() {
  const auto now = clock_->now();
  for (std::size_t i = transfers_.size(); i-- > 0;) {
    if (now - transfers_[i].lastStep >= kStallLimit) {
      finish(i);
    }
  }
}

void X11IncrementalSender::finish(std::size_t index) {
  const X11Id requestor = transfers_[index].requestor;
  transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(index));
  const bool watched = std::any_of(transfers_.begin(), transfers_.end(),
                                   [&](const Transfer &t) { return t.requestor == requestor; });
  if (!watched && !connection_.isLost()) {
    X11Connection::ErrorTrap trap(connection_);
    XSelectInput(connection_.display(), requestor, NoEventMask);
    trap.finish();
  }
}

} // namespace platform
