/*
 * Reads the RLIMIT_AS soft limit, with 0 for an unlimited or unreadable one. Tests room by making
 * a PROT_NONE reservation and releasing it at once.
 */
#include "platform/system/AddressSpace.hpp"

#include <cerrno>
#include <sys/mman.h>
#include <sys/resource.h>

namespace platform {

std::size_t addressSpaceLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 0;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

bool addressSpaceHasRoom(std::size_t bytes) {
  void *reserved =
      ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) {
    // Only ENOMEM means no room; other failures answer true.
    return errno != ENOMEM;
  }
  ::munmap(reserved, bytes);
  return true;
}

} // namespace platform
