/*
 * Replaces the server's single RandR monitor with two halves of the default screen and deletes
 * both again on destruction. The constructor changes nothing unless it finds exactly one monitor
 * that has an output.
 */
#include "tests/support/x11/SplitMonitors.hpp"

#include "platform/x11/Xlib.hpp"
#include <X11/extensions/Xrandr.h>

namespace mqtest {

SplitMonitors::SplitMonitors(_XDisplay *display) : display_(display) {
  const ::Window root = DefaultRootWindow(display);
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  // The left monitor takes over the server's output, which replaces its automatic monitor.
  int count = 0;
  XRRMonitorInfo *existing = XRRGetMonitors(display, root, True, &count);
  // Any other layout (no monitors, several, or one without outputs) leaves names_ empty, so
  // active() reports false.
  if (existing == nullptr || count != 1 || existing[0].noutput < 1) {
    if (existing != nullptr) {
      XRRFreeMonitors(existing);
    }
    return;
  }
  RROutput output = existing[0].outputs[0];
  XRRFreeMonitors(existing);
  // An odd width drops a pixel: 1921 gives two monitors of 960.
  monitorWidth_ = width / 2;
  for (int i = 0; i < 2; ++i) {
    XRRMonitorInfo info{};
    info.name = XInternAtom(display, i == 0 ? "MQ-LEFT" : "MQ-RIGHT", False);
    info.primary = i == 0 ? True : False;
    info.x = i * monitorWidth_;
    info.y = 0;
    info.width = monitorWidth_;
    info.height = height;
    info.mwidth = 300;
    info.mheight = 200;
    // Only the left monitor carries the server's output; the right one has none.
    info.noutput = i == 0 ? 1 : 0;
    info.outputs = i == 0 ? &output : nullptr;
    XRRSetMonitor(display, root, &info);
    names_.push_back(info.name);
  }
  XSync(display, False);
}

SplitMonitors::~SplitMonitors() {
  for (const unsigned long name : names_) {
    XRRDeleteMonitor(display_, DefaultRootWindow(display_), name);
  }
  XSync(display_, False);
}

} // namespace mqtest
