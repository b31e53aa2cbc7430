/*
 * Checks the lock file that keeps one app instance per user, host and display. The path is made
 * from the runtime folder, or else from the cache folder plus "Murmurquill", and the name is
 * "murmurquill-<uid>-<host>-<display>.lock". Every local way of naming a display reduces to ":N"
 * with the screen number dropped. Remote hosts keep their name, and slashes become underscores.
 */
#include "app/DesktopApp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace murmurquill {
namespace {

// One row: the environment variables, the display text as a program would be given it, and the
// whole expected path; `name` becomes the test's name through the lambda at the end of the suite.
struct LockFileCase {
  const char *name;
  platform::Environment::Variables variables;
  std::string display;
  std::string expected;
};

class InstanceLockFileTest : public ::testing::TestWithParam<LockFileCase> {};

// One instance per user and display: the screens of a display share its keyboard, other
// displays and other users have their own, and the file lies in a folder of the user's own.
TEST_P(InstanceLockFileTest, IsKeyedByUserHostAndDisplay) {
  const LockFileCase &c = GetParam();
  // The home folder is fixed so that the fallback case, with no usable variable, lands in a known
  // "<home>/.cache/Murmurquill".
  const platform::Environment environment(c.variables, std::filesystem::path("/home/ann"));
  // Host "desk" and user id 1000 are fixed for every row, which is why each expected name holds
  // "-1000-desk-" and why "desk:10.0" counts as local while "build:10.0" does not.
  EXPECT_EQ(DesktopApp::instanceLockFile(environment, c.display, "desk", 1000).string(),
            c.expected);
}

// Worked cases: ":0.1" and "unix:0.0" both give ":0", and "localhost:10.0" gives ":10".
// "/tmp/../x:3" gives "_tmp_.._x:3", so the name stays a single path component. Relative values of
// both variables are skipped in favour of the home cache folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstanceLockFileTest,
    ::testing::Values(LockFileCase{"RuntimeFolder",
                                   {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
                                   ":0",
                                   "/run/user/1000/murmurquill-1000-desk-:0.lock"},
                      LockFileCase{"ScreenNumberDropped",
                                   {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
                                   ":0.1",
                                   "/run/user/1000/murmurquill-1000-desk-:0.lock"},
                      LockFileCase{"LocalServerByAnyName",
                                   {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
                                   "unix:0.0",
                                   "/run/user/1000/murmurquill-1000-desk-:0.lock"},
                      LockFileCase{"LocalServerByTheHostsName",
                                   {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
                                   "desk:10.0",
                                   "/run/user/1000/murmurquill-1000-desk-:10.lock"},
                      LockFileCase{"LocalServerByLocalhost",
                                   {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
                                   "localhost:10.0",
                                   "/run/user/1000/murmurquill-1000-desk-:10.lock"},
                      LockFileCase{"RemoteDisplay",
                                   {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
                                   "build:10.0",
                                   "/run/user/1000/murmurquill-1000-desk-build:10.lock"},
                      LockFileCase{"SlashesCannotLeaveTheFolder",
                                   {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
                                   "/tmp/../x:3",
                                   "/run/user/1000/murmurquill-1000-desk-_tmp_.._x:3.lock"},
                      LockFileCase{"CacheFolderWithoutRuntimeFolder",
                                   {{"XDG_CACHE_HOME", "/var/cache/ann"}},
                                   ":1",
                                   "/var/cache/ann/Murmurquill/murmurquill-1000-desk-:1.lock"},
                      LockFileCase{"RelativeFoldersAreIgnored",
                                   {{"XDG_RUNTIME_DIR", "run"}, {"XDG_CACHE_HOME", "cache"}},
                                   ":1",
                                   "/home/ann/.cache/Murmurquill/murmurquill-1000-desk-:1.lock"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace murmurquill
