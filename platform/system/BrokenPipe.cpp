/*
 * Ignores SIGPIPE for the whole process; the earlier disposition is not kept.
 */
#include "platform/system/BrokenPipe.hpp"

#include <csignal>

namespace platform {

void ignoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

} // namespace platform
