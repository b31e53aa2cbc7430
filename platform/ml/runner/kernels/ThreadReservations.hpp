#pragma once

#include <cstddef>

namespace platform::runner {

// What each thread of the process may reserve of its address space. Under an address-space limit
// what threads reserve before they compute must not grow with the limit, or a model that fits
// under a smaller limit fails under a larger one: malloc gives every thread that allocates an
// arena of its own, each 64 MiB of address space, as long as they fit (so a larger limit gets
// more of them, and they take the room the model needed), and every thread's stack is as large
// as the main thread's limit (8 MiB by default), whether used or not.
struct ThreadReservations {
  std::size_t mallocArenas = 0; // malloc's arenas at most, the main one included; 0: its own rule
  std::size_t stackBytes = 0;   // a new thread's stack; 0: the system's default
};

// The reservations under a limit of `addressSpaceBytes` (0: none, and nothing changes) for a
// process whose threads get `defaultStackBytes` of stack: whatever the limit, malloc's main arena
// alone (each thread's own cache of small blocks still spares it most of the lock's cost), and
// stacks of at most 2 MiB, which the engine's threads use a small part of.
ThreadReservations threadReservationsWithin(std::size_t addressSpaceBytes,
                                            std::size_t defaultStackBytes);

// Applies threadReservationsWithin(platform::addressSpaceLimit(), the default stack) to the
// process, for threads started from here on. Call it at start-up, before threads other than the
// caller run.
void reserveThreadsWithinTheAddressSpace();

} // namespace platform::runner
