#include "platform/system/ThreadStart.hpp"

#include <cerrno>
#include <new>
#include <pthread.h>
#include <sys/mman.h>

namespace platform {
namespace {

// False when the process has no room left for a stack of `bytes` (its address space is used up
// or limited): reserving as much, without touching it, fails the way the thread's start did.
bool stackFits(std::size_t bytes) {
  void *reserved =
      ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) {
    return errno != ENOMEM;
  }
  ::munmap(reserved, bytes);
  return true;
}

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
    if (stackBytes != 0 && !stackFits(stackBytes)) {
      throw std::bad_alloc();
    }
  }
  throw error;
}

} // namespace platform
