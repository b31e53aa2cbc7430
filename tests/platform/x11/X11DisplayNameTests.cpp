/*
 * Checks that x11ServerOfDisplay reduces each spelling of a display name to one server key: the
 * cases expect local forms (unix host, localhost, loopback addresses, this host's own name,
 * protocol prefixes, socket paths, leading zeros, screen suffixes) to become ":N", other hosts to
 * become lowercase "host:N", and names it cannot read to come back unchanged.
 */
#include "platform/x11/X11DisplayName.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// One table row: name labels the case in the test's name, display is the input and server the key
// expected.
struct DisplayNameCase {
  const char *name;
  std::string display;
  std::string server;
};

class X11DisplayNameTest : public ::testing::TestWithParam<DisplayNameCase> {};

// Every name of one local X server gives the same server, so a program that keeps one instance
// per server is not started twice on it; other hosts' servers stay apart.
TEST_P(X11DisplayNameTest, NamesTheServerOnce) {
  const DisplayNameCase &c = GetParam();
  // "Desk" stands as this host's name, so the ThisHostInAnyCase row expects "desk:93" to match it
  // regardless of case and become ":93".
  EXPECT_EQ(x11ServerOfDisplay(c.display, "Desk"), c.server) << c.display;
}

// Rows ending in Unchanged cover inputs with no readable display or screen number, a double colon,
// a path outside the X socket folder, and the empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, X11DisplayNameTest,
    ::testing::Values(DisplayNameCase{"Plain", ":93", ":93"},
                      DisplayNameCase{"Screen", ":93.1", ":93"},
                      DisplayNameCase{"UnixHost", "unix:93", ":93"},
                      DisplayNameCase{"UnixHostAndScreen", "unix:93.0", ":93"},
                      DisplayNameCase{"Localhost", "localhost:93", ":93"},
                      DisplayNameCase{"LoopbackAddress", "127.0.0.1:93.0", ":93"},
                      DisplayNameCase{"LoopbackAddressSix", "[::1]:93", ":93"},
                      DisplayNameCase{"ThisHostInAnyCase", "desk:93", ":93"},
                      DisplayNameCase{"ProtocolPrefix", "tcp/localhost:93", ":93"},
                      DisplayNameCase{"UnixProtocol", "unix/:93", ":93"},
                      DisplayNameCase{"LeadingZeros", ":093", ":93"},
                      DisplayNameCase{"SocketPath", "/tmp/.X11-unix/X93", ":93"},
                      DisplayNameCase{"OtherHost", "Build:10.0", "build:10"},
                      DisplayNameCase{"OtherHostByProtocol", "tcp/build:10", "build:10"},
                      DisplayNameCase{"OtherDisplay", ":94", ":94"},
                      DisplayNameCase{"DecnetUnchanged", "node::0", "node::0"},
                      DisplayNameCase{"NoNumberUnchanged", "unix:x", "unix:x"},
                      DisplayNameCase{"BadScreenUnchanged", ":1.x", ":1.x"},
                      DisplayNameCase{"OtherPathUnchanged", "/tmp/../x:3", "/tmp/../x:3"},
                      DisplayNameCase{"EmptyUnchanged", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace platform
