/*
 * Works out from the address-space limit and the default stack size how much malloc and new
 * threads may reserve, then applies it through mallopt's arena count and the default stack for
 * threads created later. threadReservationsWithin only computes, so it can be checked alone.
 */
#include "platform/ml/runner/kernels/ThreadReservations.hpp"

#include "platform/system/AddressSpace.hpp"
#include "platform/system/ThreadStart.hpp"

#include <malloc.h>
#include <pthread.h>

namespace platform::runner {
namespace {

// 2 MiB.
constexpr std::size_t kStackBytes = std::size_t{2} << 20;

} // namespace

ThreadReservations threadReservationsWithin(std::size_t addressSpaceBytes,
                                            std::size_t defaultStackBytes) {
  ThreadReservations reservations;
  if (addressSpaceBytes == 0) {
    return reservations;
  }
  reservations.mallocArenas = 1;
  // Only ever lowers the stack: a 1 MiB default is kept (stackBytes 0), while 0 or 8 MiB becomes 2
  // MiB.
  if (defaultStackBytes == 0 || defaultStackBytes > kStackBytes) {
    reservations.stackBytes = kStackBytes;
  }
  return reservations;
}

void reserveThreadsWithinTheAddressSpace() {
  const ThreadReservations reservations =
      threadReservationsWithin(addressSpaceLimit(), defaultThreadStackBytes());
  if (reservations.mallocArenas != 0) {
    ::mallopt(M_ARENA_MAX, static_cast<int>(reservations.mallocArenas));
  }
  if (reservations.stackBytes != 0) {
    pthread_attr_t attributes;
    // If any step fails, the system default stays as it was.
    if (::pthread_attr_init(&attributes) == 0) {
      if (::pthread_attr_setstacksize(&attributes, reservations.stackBytes) == 0) {
        ::pthread_setattr_default_np(&attributes);
      }
      ::pthread_attr_destroy(&attributes);
    }
  }
}

} // namespace platform::runner
