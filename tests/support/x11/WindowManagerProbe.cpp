/*
 * Tells whether a window manager frames new windows: it maps a probe window and checks, for up to
 * 400 rounds of about 25 ms, whether its parent stops being the root.
 */
#include "tests/support/x11/WindowManagerProbe.hpp"

#include "platform/x11/Xlib.hpp"
#include <poll.h>

namespace mqtest {

bool windowManagerFrames(_XDisplay *display) {
  const ::Window root = DefaultRootWindow(display);
  const ::Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
  bool framed = false;
  for (int round = 0; round < 400 && !framed; ++round) {
    if (round % 40 == 0) {
      XMapWindow(display, probe);
    }
    XSync(display, False);
    ::Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, probe, &rootReturn, &parent, &children, &count)) {
      // Any parent other than the root counts as a frame, and the loop stops at the first one
      // seen.
      framed = parent != root;
      XFree(children);
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, 25);
  }
  XDestroyWindow(display, probe);
  XSync(display, False);
  return framed;
}

} // namespace mqtest
