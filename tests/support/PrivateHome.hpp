#pragma once

#include "tests/support/TempDir.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace mqtest {

// A home of its own for a test program or a program a test starts: HOME and the XDG base folders
// (configuration, cache, data, state and the runtime folder for sockets) name fresh folders
// inside a temporary folder, so whatever the program keeps per user (a window manager's log,
// settings, crash reports, accessibility sockets) never lands in the home of the person running
// the tests. The folder goes with the object.
class PrivateHome {
public:
  PrivateHome();

  const std::filesystem::path &path() const { return folder_.path(); }
  // This process's environment, as "NAME=value" entries, with HOME and the XDG base folders
  // pointing inside this home; every other variable (DISPLAY, PATH, the system's XDG_DATA_DIRS)
  // is kept.
  std::vector<std::string> environment() const;
  // Points this process's own HOME and XDG base folders here, for whatever it runs next.
  void enter() const;

private:
  // The variables set, with their folders.
  std::vector<std::pair<std::string, std::filesystem::path>> variables() const;

  TempDir folder_;
};

} // namespace mqtest
