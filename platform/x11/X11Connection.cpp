#include "platform/x11/X11Connection.hpp"

#include "platform/text/Excerpt.hpp"
#include "platform/x11/Xlib.hpp"
#include <X11/Xatom.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

// Connections by display, for Xlib's process-wide handlers.
std::mutex registryMutex;
std::unordered_map<Display *, X11Connection *> &registry() {
  static std::unordered_map<Display *, X11Connection *> connections;
  return connections;
}

// The loss flag of each server by display name, shared by the connections opened to it since
// it was last lost.
std::map<std::string, std::weak_ptr<std::atomic<bool>>> &serverFlags() {
  static auto *flags = new std::map<std::string, std::weak_ptr<std::atomic<bool>>>;
  return *flags;
}

std::shared_ptr<std::atomic<bool>> serverFlagOf(const std::string &name) {
  std::lock_guard lock(registryMutex);
  std::weak_ptr<std::atomic<bool>> &entry = serverFlags()[name];
  auto flag = entry.lock();
  if (!flag || flag->load()) {
    // The display opened, so its server answers again: a loss before does not concern this
    // connection.
    flag = std::make_shared<std::atomic<bool>>(false);
    entry = flag;
  }
  return flag;
}

std::vector<Display *> &lostDisplays() {
  // Never destroyed, so what it holds stays reachable until the process ends.
  static auto *displays = new std::vector<Display *>;
  return *displays;
}

int ignoreIOError(Display *) { return 0; }

std::function<void()> &anyConnectionLost() {
  static auto *handler = new std::function<void()>;
  return *handler;
}

// How long serverTime waits for the server to report its own property change.
constexpr auto kServerTimeTimeout = std::chrono::seconds(5);

} // namespace

std::shared_ptr<X11Connection> X11Connection::open(const X11ConnectionOptions &options) {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler([](Display *display, XErrorEvent *event) { return onError(display, event); });
    XSetIOErrorHandler(ignoreIOError);
  });
  std::string name = options.displayName;
  if (name.empty()) {
    const char *variable = std::getenv("DISPLAY");
    name = variable != nullptr ? variable : "";
  }
  if (name.empty()) {
    throw X11Error("Cannot open the X display: DISPLAY is not set");
  }
  Display *display = XOpenDisplay(name.c_str());
  if (display == nullptr) {
    // DISPLAY is outside data: control bytes in it are shown escaped, never sent to a terminal.
    throw X11Error("Cannot open the X display '" + excerpt(name) + "'");
  }
  return std::shared_ptr<X11Connection>(new X11Connection(display, std::move(name)));
}

X11Connection::X11Connection(_XDisplay *display, std::string name)
    : display_(display), name_(std::move(name)), serverLost_(serverFlagOf(name_)) {
  {
    std::lock_guard lock(registryMutex);
    registry()[display_] = this;
  }
  XSetIOErrorExitHandler(display_, onLost, this);
  root_ = DefaultRootWindow(display_);
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  window_ = XCreateWindow(display_, root_, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                          CopyFromParent, CWEventMask, &attributes);
  XSync(display_, False); // the window exists once open() returns
}

X11Connection::~X11Connection() {
  {
    std::lock_guard lock(registryMutex);
    registry().erase(display_);
  }
  if (!isLost()) {
    // A server that ended unnoticed is met here, where the display can still be let go of.
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }
  if (!isLost()) {
    XCloseDisplay(display_);
    return;
  }
  // Xlib can leave its internal lock held after an I/O error, and XCloseDisplay then waits for
  // ever. A lost display is kept (reachable, so not reported as a leak) and only its socket is
  // closed; a broken server connection is rare enough for that to cost nothing that matters.
  close(ConnectionNumber(display_));
  std::lock_guard lock(registryMutex);
  lostDisplays().push_back(display_);
}

int X11Connection::fileDescriptor() const { return ConnectionNumber(display_); }

X11Id X11Connection::atom(const std::string &name) {
  const auto found = atoms_.find(name);
  if (found != atoms_.end()) {
    return found->second;
  }
  if (isLost()) {
    return None;
  }
  const Atom atom = XInternAtom(display_, name.c_str(), False);
  if (atom != None) {
    atoms_.emplace(name, atom);
  }
  return atom;
}

std::string X11Connection::atomName(X11Id atom) {
  if (atom == None) {
    return {};
  }
  if (isLost()) {
    return {};
  }
  ErrorTrap trap(*this);
  char *name = XGetAtomName(display_, atom);
  trap.finish();
  if (name == nullptr) {
    return {};
  }
  std::string result = name;
  XFree(name);
  return result;
}

unsigned long X11Connection::serverTime() {
  if (isLost()) {
    return 0;
  }
  const Atom property = atom("_MURMURQUILL_TIMESTAMP");
  // Appending nothing to a property still generates a PropertyNotify carrying the server time.
  const unsigned long request = NextRequest(display_);
  XChangeProperty(display_, window_, property, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
  // Only this request's notice: a selection read leaves older notices of other properties on
  // this window, a call that gave up waiting one of this property, and the server ignores a
  // selection taken or given up with such a time.
  XEvent event;
  const bool arrived = waitForEvent(
      [this, property, request](const XEvent &candidate) {
        return candidate.type == PropertyNotify && candidate.xproperty.window == window_ &&
               candidate.xproperty.atom == property && candidate.xproperty.serial >= request;
      },
      event, std::chrono::steady_clock::now() + kServerTimeTimeout);
  if (!arrived) {
    return 0;
  }
  return event.xproperty.time;
}

std::vector<std::uint32_t> X11Property::items32() const {
  std::vector<std::uint32_t> items(format == 32 ? bytes.size() / 4 : 0);
  if (!items.empty()) {
    std::memcpy(items.data(), bytes.data(), items.size() * 4);
  }
  return items;
}

std::optional<X11Property> X11Connection::readProperty(X11Id window, X11Id property,
                                                       const X11PropertyRead &read) {
  if (isLost()) {
    return std::nullopt;
  }
  const Atom wanted = read.type != 0 ? read.type : AnyPropertyType;
  X11Property value;
  long offset = 0; // in 32-bit units, as the protocol counts
  unsigned long after = 0;
  bool ok = true;
  do {
    int format = 0;
    unsigned long count = 0;
    unsigned char *data = nullptr;
    Atom type = None;
    if (XGetWindowProperty(display_, window, property, offset, 1 << 18, False, wanted, &type,
                           &format, &count, &after, &data) != Success) {
      ok = false;
      break;
    }
    value.type = type;
    value.format = format;
    if (data != nullptr && format == 32) {
      // Xlib hands 32-bit items over as longs; keep their 4 bytes each.
      for (unsigned long i = 0; i < count; ++i) {
        const auto item = static_cast<std::uint32_t>(reinterpret_cast<long *>(data)[i]);
        value.bytes.append(reinterpret_cast<const char *>(&item), 4);
      }
    } else if (data != nullptr) {
      value.bytes.append(reinterpret_cast<const char *>(data), count * (format / 8));
    }
    if (data != nullptr) {
      XFree(data);
    }
    if (type == None || (wanted != AnyPropertyType && type != wanted)) {
      value.bytes.clear(); // no property, or one of another type: nothing was read
      break;
    }
    offset += static_cast<long>(count * static_cast<unsigned long>(format / 8) / 4);
    ok = value.bytes.size() <= read.maxBytes;
  } while (ok && after > 0);
  if (read.remove && !isLost()) {
    XDeleteProperty(display_, window, property);
  }
  if (!ok) {
    return std::nullopt;
  }
  return value;
}

std::size_t X11Connection::dispatchPending(const std::function<void(_XEvent &event)> &handler) {
  std::size_t handled = 0;
  while (!isLost() && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    ++handled;
    handler(event);
  }
  return handled;
}

bool X11Connection::waitForEvent(const std::function<bool(const _XEvent &event)> &matches,
                                 _XEvent &event, std::chrono::steady_clock::time_point deadline) {
  if (!isLost()) {
    XFlush(display_);
  }
  for (;;) {
    if (isLost()) {
      return false;
    }
    if (XCheckIfEvent(
            display_, &event,
            [](Display *, XEvent *candidate, XPointer arg) -> Bool {
              return (*reinterpret_cast<const std::function<bool(const XEvent &)> *>(arg))(
                  *candidate);
            },
            reinterpret_cast<XPointer>(
                const_cast<std::function<bool(const XEvent &)> *>(&matches)))) {
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    // Bounded, so a connection that breaks without the socket turning readable is noticed.
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
  }
}

int X11Connection::onError(_XDisplay *display, void *event) {
  const auto *error = static_cast<XErrorEvent *>(event);
  std::lock_guard lock(registryMutex);
  const auto found = registry().find(display);
  if (found != registry().end()) {
    int expected = 0;
    found->second->firstError_.compare_exchange_strong(expected, error->error_code);
  }
  return 0;
}

void X11Connection::onLost(_XDisplay *, void *connection) {
  // Returning (instead of exiting, Xlib's default) leaves the display marked broken: later
  // calls on it fail without touching the socket.
  static_cast<X11Connection *>(connection)->serverLost_->store(true);
  std::function<void()> handler;
  {
    std::lock_guard lock(registryMutex);
    handler = anyConnectionLost();
  }
  if (handler) {
    handler();
  }
}

void X11Connection::setOnAnyConnectionLost(std::function<void()> handler) {
  std::lock_guard lock(registryMutex);
  anyConnectionLost() = std::move(handler);
}

X11Connection::ErrorTrap::ErrorTrap(X11Connection &connection) : connection_(connection) {
  if (!connection_.isLost()) {
    XSync(connection_.display_, False);
  }
  connection_.firstError_ = 0;
}

X11Connection::ErrorTrap::~ErrorTrap() {
  if (!finished_) {
    finish();
  }
}

int X11Connection::ErrorTrap::finish() {
  finished_ = true;
  if (connection_.isLost()) {
    return BadImplementation;
  }
  XSync(connection_.display_, False);
  return connection_.isLost() ? BadImplementation : connection_.firstError_.exchange(0);
}

} // namespace platform
