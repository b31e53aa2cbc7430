#include "platform/input/x11/X11Workspace.hpp"

#include "platform/x11/X11KeyboardFocus.hpp"

#include "platform/x11/Xlib.hpp"
#include <X11/Xatom.h>

namespace platform {

X11Workspace::X11Workspace(X11WorkspaceOptions options) : options_(std::move(options)) {
  try {
    connection_ = X11Connection::open(options_.connection);
  } catch (const X11Error &) {
    connection_.reset();
  }
}

std::optional<long> X11Workspace::longProperty(X11Id window, const char *name, X11Id type) const {
  X11Connection::ErrorTrap trap(*connection_);
  const auto value =
      connection_->readProperty(window, connection_->atom(name), X11PropertyRead{.type = type});
  trap.finish();
  const auto items = value ? value->items32() : std::vector<std::uint32_t>{};
  if (!value || value->type != type || items.empty()) {
    return std::nullopt;
  }
  return static_cast<long>(items.front());
}

std::optional<X11Id> X11Workspace::windowProperty(X11Id window, const char *name) const {
  const auto value = longProperty(window, name, XA_WINDOW);
  if (!value || *value == None) {
    return std::nullopt;
  }
  return static_cast<X11Id>(*value);
}

std::optional<long> X11Workspace::cardinalProperty(X11Id window, const char *name) const {
  return longProperty(window, name, XA_CARDINAL);
}

std::optional<ProcessId> X11Workspace::frontmostApplication() const {
  if (!connection_ || connection_->isLost()) {
    return std::nullopt;
  }
  if (!hasWindowManager()) {
    // Nobody keeps the active window: a window manager that exited left it naming the window
    // it last activated. The keys go where X sends them.
    return processOf(keyboardWindow(*connection_));
  }
  const auto active = windowProperty(connection_->rootWindow(), "_NET_ACTIVE_WINDOW");
  if (!active) {
    return std::nullopt;
  }
  const auto pid = cardinalProperty(*active, "_NET_WM_PID");
  if (!pid || *pid <= 0) {
    return std::nullopt;
  }
  return static_cast<ProcessId>(*pid);
}

std::optional<ProcessId> X11Workspace::processOf(X11Id window) const {
  // A toolkit's focus proxy names no process: its top-level window does. Each read traps its
  // own errors (a window may vanish meanwhile).
  while (window != None && window != PointerRoot && window != connection_->rootWindow()) {
    if (const auto owner = cardinalProperty(window, "_NET_WM_PID")) {
      return *owner > 0 ? std::optional<ProcessId>(static_cast<ProcessId>(*owner)) : std::nullopt;
    }
    X11Connection::ErrorTrap trap(*connection_);
    const X11Id parent = parentWindow(*connection_, window);
    if (trap.finish() != 0 || parent == None) {
      return std::nullopt;
    }
    window = parent;
  }
  return std::nullopt;
}

std::vector<X11Id> X11Workspace::clientWindows(bool managed) const {
  Display *display = connection_->display();
  std::vector<X11Id> windows;
  // The list of a window manager that exited lacks every window mapped since.
  const auto list = managed ? connection_->readProperty(connection_->rootWindow(),
                                                        connection_->atom("_NET_CLIENT_LIST"),
                                                        X11PropertyRead{.type = XA_WINDOW})
                            : std::nullopt;
  if (list && list->type == XA_WINDOW) {
    const auto items = list->items32();
    windows.assign(items.begin(), items.end());
  }
  if (!windows.empty()) {
    return windows;
  }
  Window root = None;
  Window parent = None;
  Window *children = nullptr;
  unsigned childCount = 0;
  if (XQueryTree(display, connection_->rootWindow(), &root, &parent, &children, &childCount)) {
    windows.assign(children, children + childCount);
    if (children != nullptr) {
      XFree(children);
    }
  }
  return windows;
}

bool X11Workspace::hasWindowManager() const { return windowManagerRuns(*connection_); }

bool X11Workspace::activateApplication(ProcessId pid) {
  if (!connection_ || connection_->isLost() || pid <= 0) {
    return false;
  }
  Display *display = connection_->display();
  // Judged before any trap below: the check window of a window manager that exited is gone, and
  // reading it fails.
  const bool managed = hasWindowManager();
  std::optional<X11Id> target;
  for (const X11Id window : clientWindows(managed)) {
    if (cardinalProperty(window, "_NET_WM_PID") != pid) {
      continue;
    }
    XWindowAttributes attributes{};
    X11Connection::ErrorTrap trap(*connection_);
    const bool known = XGetWindowAttributes(display, window, &attributes) != 0;
    if (trap.finish() != 0 || !known) {
      continue;
    }
    if (!target || attributes.map_state == IsViewable) {
      target = window;
    }
    if (attributes.map_state == IsViewable) {
      break;
    }
  }
  if (!target) {
    return false;
  }
  // Selected before asking, so no change of the focus can slip between the request and the wait.
  XSelectInput(display, connection_->rootWindow(), PropertyChangeMask);
  XSelectInput(display, *target, FocusChangeMask);
  X11Connection::ErrorTrap trap(*connection_);
  if (managed) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = *target;
    message.xclient.message_type = connection_->atom("_NET_ACTIVE_WINDOW");
    message.xclient.format = 32;
    message.xclient.data.l[0] = 1; // the request comes from an application
    message.xclient.data.l[1] = static_cast<long>(connection_->serverTime());
    message.xclient.data.l[2] = 0;
    XSendEvent(display, connection_->rootWindow(), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &message);
  } else {
    XMapRaised(display, *target);
    XSetInputFocus(display, *target, RevertToPointerRoot, CurrentTime);
  }
  const bool asked = trap.finish() == 0;
  if (asked) {
    waitForFocus(*target);
  }
  X11Connection::ErrorTrap unselect(*connection_);
  XSelectInput(display, *target, NoEventMask);
  XSelectInput(display, connection_->rootWindow(), NoEventMask);
  unselect.finish();
  // Nothing else reads this connection's events: what the wait left is dropped.
  connection_->dispatchPending([](XEvent &) {});
  return asked;
}

bool X11Workspace::hasKeyboardFocus(ProcessId pid) const {
  if (!connection_ || connection_->isLost() || pid <= 0) {
    return false;
  }
  return processOf(keyboardWindow(*connection_)) == pid;
}

bool X11Workspace::focusIsWithin(X11Id window) const {
  Display *display = connection_->display();
  X11Connection::ErrorTrap trap(*connection_);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // The focus may sit on the window or on one of its descendants (a toolkit's focus proxy).
  while (focus != None && focus != PointerRoot && focus != connection_->rootWindow()) {
    if (focus == window) {
      return true;
    }
    focus = parentWindow(*connection_, focus);
  }
  return false;
}

void X11Workspace::waitForFocus(X11Id window) {
  const auto deadline = std::chrono::steady_clock::now() + options_.focusTimeout;
  const X11Id root = connection_->rootWindow();
  // The window manager moves the focus some time after the request: each notice of a new
  // active window or of focus coming in is a moment to look again.
  while (!focusIsWithin(window)) {
    XEvent event;
    if (!connection_->waitForEvent(
            [root](const XEvent &candidate) {
              return (candidate.type == PropertyNotify && candidate.xproperty.window == root) ||
                     candidate.type == FocusIn;
            },
            event, deadline)) {
      return;
    }
  }
}

} // namespace platform
