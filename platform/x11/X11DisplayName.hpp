#pragma once

#include <string>

namespace platform {

// The X server a display name reaches, written the same way for every name of one server, so
// that two names of it can be compared: ":0", ":0.1", "unix:0", "localhost:0", "127.0.0.1:0",
// "tcp/localhost:0" and `thisHost` + ":0" all give ":0" (the screens of a server share its
// keyboard and pointer). A server on another host keeps that host, in lower case
// ("Build:10.0" gives "build:10"); "/tmp/.X11-unix/X3", the local socket's path, gives ":3". A
// name not of the form [protocol/][host]:number[.screen] comes back unchanged.
std::string x11ServerOfDisplay(const std::string &display, const std::string &thisHost);

} // namespace platform
