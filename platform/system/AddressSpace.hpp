#pragma once

#include <cstddef>

namespace platform {

// The process's address-space limit (ulimit -v) in bytes; 0 when there is none.
std::size_t addressSpaceLimit();

// False when the process has no room left in its address space for `bytes` more (it is used up
// or limited): reserving as much, without touching it, fails. For telling a failure that said
// only "could not map" or "try again" apart as memory.
bool addressSpaceHasRoom(std::size_t bytes);

} // namespace platform
