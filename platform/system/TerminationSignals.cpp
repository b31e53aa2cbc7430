#include "platform/system/TerminationSignals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>

namespace platform {
namespace {

// The write end the handler reports to; -1 while no instance lives.
std::atomic<int> reportFd{-1};

// One pipe for the life of the process: a handler that read the write end just before an
// instance went away never writes to a descriptor closed (or reused) meanwhile.
struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe processPipe() {
  static std::once_flag once;
  static Pipe shared;
  static int error = 0;
  std::call_once(once, [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      shared = {fds[0], fds[1]};
    } else {
      error = errno;
    }
  });
  if (shared.read < 0) {
    throw std::system_error(error, std::generic_category(), "pipe for the termination signals");
  }
  return shared;
}

void report(int signal) {
  const int saved = errno;
  const int fd = reportFd.load();
  if (fd >= 0) {
    // Signal numbers fit a byte; a full pipe already says that something arrived.
    const auto byte = static_cast<std::uint8_t>(signal);
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::vector<int> signals) : signals_(std::move(signals)) {
  const Pipe shared = processPipe();
  readFd_ = shared.read;
  take(); // what an earlier instance left
  reportFd = shared.write;
  struct sigaction action {};
  action.sa_handler = report;
  sigemptyset(&action.sa_mask);
  // Restarted, so a signal does not fail the other threads' slow calls with EINTR.
  action.sa_flags = SA_RESTART;
  for (const int signal : signals_) {
    struct sigaction old {};
    if (sigaction(signal, &action, &old) != 0) {
      const int error = errno;
      for (std::size_t i = 0; i < previous_.size(); ++i) {
        sigaction(signals_[i], &previous_[i], nullptr);
      }
      reportFd = -1;
      throw std::system_error(error, std::generic_category(), "handler of a termination signal");
    }
    previous_.push_back(old);
  }
}

TerminationSignals::~TerminationSignals() {
  for (std::size_t i = 0; i < previous_.size(); ++i) {
    sigaction(signals_[i], &previous_[i], nullptr);
  }
  reportFd = -1;
}

std::vector<int> TerminationSignals::take() {
  std::vector<int> taken;
  std::uint8_t bytes[64];
  for (;;) {
    const auto count = ::read(readFd_, bytes, sizeof bytes);
    if (count > 0) {
      taken.insert(taken.end(), bytes, bytes + count);
      continue;
    }
    if (count < 0 && errno == EINTR) {
      continue;
    }
    return taken;
  }
}

} // namespace platform
