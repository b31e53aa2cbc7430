#pragma once

#include <csignal>
#include <vector>

namespace platform {

// The signals that ask a program to end (SIGTERM, which a desktop session sends its programs
// at logout; SIGINT; SIGHUP) turned into input on a file descriptor, so the program can end the
// way it ends on its own, in order, instead of being cut off. While an instance lives, those
// signals no longer end the process, whichever thread receives them; the dispositions found at
// construction come back when it is destroyed. One instance per process at a time; made and
// destroyed on one thread.
class TerminationSignals {
public:
  static std::vector<int> standard() { return {SIGTERM, SIGINT, SIGHUP}; }

  // Throws std::system_error when the pipe or a handler cannot be set up (nothing is kept).
  explicit TerminationSignals(std::vector<int> signals = standard());
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals &) = delete;
  TerminationSignals &operator=(const TerminationSignals &) = delete;

  // Readable once a signal has arrived and not been taken yet.
  int fileDescriptor() const { return readFd_; }
  // The signals that arrived since the last call, in order; empty when none. Never blocks.
  // Thread-safe against the arrivals, not against another take().
  std::vector<int> take();

private:
  std::vector<int> signals_;
  std::vector<struct sigaction> previous_;
  int readFd_ = -1; // the process's signal pipe, never closed
};

} // namespace platform
