#pragma once

#include "tests/support/PrivateHome.hpp"

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mqtest {

// A helper server the test process starts for itself (a virtual X server, a session bus)
// that announces itself with one line, its display number or its address, written to a
// descriptor named on its command line. Stopped when destroyed. It runs with a home and XDG
// folders of its own (PrivateHome), gone with it, and so does every program it starts. It runs
// in the C.UTF-8 locale whatever the caller's (a stock Debian sets none, and a terminal in the C
// locale takes UTF-8 text for Latin-1), so the tests give the same result on every machine; a
// test that wants another locale for its program sets it on the command line (env LC_ALL=...).
class AnnouncingProcess {
public:
  // `environment` with every locale variable replaced by LANG=C.UTF-8, which every Debian has.
  static std::vector<std::string> withTestLocale(std::vector<std::string> environment);

  // `arguments(fd)` is the command line, the program first, naming descriptor `fd` as the
  // one to announce on. Without the program, or without a line within 20 s, line() is absent.
  AnnouncingProcess(
      const std::function<std::vector<std::string>(const std::string &fd)> &arguments);
  ~AnnouncingProcess();
  AnnouncingProcess(const AnnouncingProcess &) = delete;
  AnnouncingProcess &operator=(const AnnouncingProcess &) = delete;

  const std::optional<std::string> &line() const { return line_; }

private:
  void stop();

  PrivateHome home_;
  pid_t pid_ = 0;
  std::optional<std::string> line_;
};

} // namespace mqtest
