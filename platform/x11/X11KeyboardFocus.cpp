#include "platform/x11/X11KeyboardFocus.hpp"

#include "platform/x11/Xlib.hpp"
#include <X11/Xatom.h>

#include <cstdint>
#include <vector>

namespace platform {
namespace {

// Windows nest only so deep in practice; a bound keeps a tree changing under the walk finite.
constexpr int kMaxWindowDepth = 64;

X11Id windowOf(X11Connection &connection, X11Id window, const char *property) {
  const auto value = connection.readProperty(window, connection.atom(property),
                                             X11PropertyRead{.type = XA_WINDOW});
  const auto items =
      value && value->type == XA_WINDOW ? value->items32() : std::vector<std::uint32_t>{};
  return items.empty() ? None : items.front();
}

} // namespace

bool windowManagerRuns(X11Connection &connection) {
  if (connection.isLost()) {
    return false;
  }
  X11Connection::ErrorTrap trap(connection);
  const X11Id check = windowOf(connection, connection.rootWindow(), "_NET_SUPPORTING_WM_CHECK");
  const bool alive =
      check != None && windowOf(connection, check, "_NET_SUPPORTING_WM_CHECK") == check;
  trap.finish();
  return alive;
}

X11Id keyboardWindow(X11Connection &connection) {
  if (connection.isLost()) {
    return None;
  }
  Display *display = connection.display();
  const X11Id root = connection.rootWindow();
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None) {
    return None;
  }
  if (focus != PointerRoot && focus != root) {
    return focus;
  }
  // Keys go to the window the pointer is in: down from the root, child by child.
  Window current = root;
  for (int depth = 0; depth < kMaxWindowDepth; ++depth) {
    Window pointerRoot = None;
    Window child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, current, &pointerRoot, &child, &rootX, &rootY, &x, &y, &mask)) {
      return None; // the pointer is on another screen, or the window just vanished
    }
    if (child == None) {
      break;
    }
    current = child;
  }
  return current == root ? None : current;
}

X11Id parentWindow(X11Connection &connection, X11Id window) {
  Window root = None;
  Window parent = None;
  Window *children = nullptr;
  unsigned count = 0;
  const bool queried =
      XQueryTree(connection.display(), window, &root, &parent, &children, &count) != 0;
  if (children != nullptr) {
    XFree(children);
  }
  return queried ? parent : None;
}

} // namespace platform
