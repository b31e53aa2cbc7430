#pragma once

namespace platform {

// Makes a write to a pipe or socket whose reader is gone fail with EPIPE instead of ending the
// process by SIGPIPE. A program that talks to servers (the X server, the sound server, the
// session bus) or writes to a pipe calls it once at start: a peer that goes away is then an
// error the program handles and says, not a silent death in the middle of a write. Libraries
// that write with MSG_NOSIGNAL already behave so; Xlib does not.
void ignoreBrokenPipes();

} // namespace platform
