/*
 * Pumps a client connection and a desktop in rounds until `done` holds or 400 rounds pass, then
 * checks `done` once more.
 */
#include "tests/support/x11/DesktopSettling.hpp"

#include "platform/ui/x11/X11Desktop.hpp"

#include "platform/x11/Xlib.hpp"
#include <poll.h>

namespace mqtest {

bool settleDesktop(_XDisplay *client, platform::ui::X11Desktop &desktop,
                   const std::function<bool()> &done) {
  for (int round = 0; round < 400; ++round) {
    // Syncing the client first makes its requests reach the server before the desktop processes
    // the events they cause.
    XSync(client, False);
    desktop.sync();
    desktop.processEvents();
    if (done()) {
      return true;
    }
    pollfd connection{desktop.connectionNumber(), POLLIN, 0};
    poll(&connection, 1, 25);
  }
  return done();
}

} // namespace mqtest
