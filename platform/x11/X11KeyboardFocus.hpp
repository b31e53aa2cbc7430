#pragma once

#include "platform/x11/X11Connection.hpp"

namespace platform {

// Whether a window manager runs on the connection's screen now: the root names its check
// window (_NET_SUPPORTING_WM_CHECK) and that window names itself. A window manager that exited
// leaves the root's properties behind (the check, the active window, the client list) naming
// windows that are gone or stale; only a live check window vouches for them. Traps its own
// errors (reading a vanished check window fails): not to be called inside another ErrorTrap.
bool windowManagerRuns(X11Connection &connection);

// The window X delivers key presses to now: the focus window, or, where the focus follows the
// pointer (PointerRoot, X's default without a window manager, or the root itself), the deepest
// window under the pointer. 0 when keys go nowhere (no focus) or to the root itself.
X11Id keyboardWindow(X11Connection &connection);

// The parent of `window`, or 0 when X cannot tell (the window is gone). The caller traps the
// error such a query raises.
X11Id parentWindow(X11Connection &connection, X11Id window);

} // namespace platform
