#pragma once

#include <iosfwd>
#include <string>

namespace platform {

// Flushes `out` (standard output), so a full disk or a closed pipe is seen while the program can
// still say so; false, with "<program>: cannot write <what> to standard output: <reason>" on
// `err`, when it did not take everything. A stream that failed before tries nothing more, so the
// reason is only known at the first failure: a caller writing several times stops at it. A
// reader that went away (EPIPE, with SIGPIPE ignored) is not an error worth a line: false, and
// nothing said.
bool flushOutput(std::ostream &out, const std::string &program, const std::string &what,
                 std::ostream &err);

} // namespace platform
