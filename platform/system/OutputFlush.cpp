#include "platform/system/OutputFlush.hpp"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace platform {

bool flushOutput(std::ostream &out, const std::string &program, const std::string &what,
                 std::ostream &err) {
  errno = 0;
  out.flush();
  if (out) {
    return true;
  }
  const int code = errno != 0 ? errno : EIO;
  if (code == EPIPE) {
    // The reader stopped reading (`| head`) and has what it wanted: nothing to say about it.
    return false;
  }
  err << program << ": cannot write " << what << " to standard output: " << std::strerror(code)
      << "\n";
  return false;
}

} // namespace platform
