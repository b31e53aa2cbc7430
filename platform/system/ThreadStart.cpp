#include "platform/system/ThreadStart.hpp"

#include "platform/system/AddressSpace.hpp"

#include <new>
#include <pthread.h>

namespace platform {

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
    if (stackBytes != 0 && !addressSpaceHasRoom(stackBytes)) {
      throw std::bad_alloc();
    }
  }
  throw error;
}

} // namespace platform
