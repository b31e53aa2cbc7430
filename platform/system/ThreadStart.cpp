#include "platform/system/ThreadStart.hpp"

#include "platform/system/AddressSpace.hpp"

#include <new>
#include <pthread.h>

namespace platform {
namespace {

constexpr std::size_t kThreadStartMargin = std::size_t{16} << 20;

} // namespace

std::size_t defaultThreadStackBytes() {
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) != 0) {
    return 0;
  }
  std::size_t bytes = 0;
  ::pthread_attr_getstacksize(&attributes, &bytes);
  ::pthread_attr_destroy(&attributes);
  return bytes;
}

void rethrowThreadStartFailure(const std::system_error &error, std::size_t stackBytes) {
  if (error.code() == std::errc::resource_unavailable_try_again) {
    if (stackBytes == 0) {
      stackBytes = defaultThreadStackBytes();
    }
    // The stack's mapping is larger than the stack (a guard page, the thread's own data), and
    // other threads may give back memory between the refusal and this look: a space that cannot
    // take the stack with room to spare is taken for the cause.
    if (stackBytes != 0 && !addressSpaceHasRoom(stackBytes + kThreadStartMargin)) {
      throw std::bad_alloc();
    }
  }
  throw error;
}

} // namespace platform
