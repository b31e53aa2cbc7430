// Preloaded into a program run as a child process (LD_PRELOAD), this makes the program's own
// calls that need address space fail as they do once it is used up (ulimit -v), at one step of
// its choosing, whatever the machine: with MQ_USED_UP=files, mapping a file fails (ENOMEM); with
// MQ_USED_UP=threads, starting a thread fails as when its stack cannot be mapped (EAGAIN), and so
// does any mapping. The C library's own mappings (malloc's, the loader's) are not calls through
// these names, so memory is otherwise there.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>

namespace {

enum class UsedUp { nothing, files, threads };

// Read at every call: a sanitizer's runtime maps memory through these names before the program's
// environment can be read.
UsedUp usedUp() {
  const char *text = std::getenv("MQ_USED_UP");
  if (text != nullptr && std::strcmp(text, "files") == 0) {
    return UsedUp::files;
  }
  if (text != nullptr && std::strcmp(text, "threads") == 0) {
    return UsedUp::threads;
  }
  return UsedUp::nothing;
}

using Map = void *(*)(void *, size_t, int, int, int, off_t);
using Start = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

} // namespace

extern "C" void *mmap(void *address, size_t length, int protection, int flags, int fd,
                      off_t offset) {
  const UsedUp step = usedUp();
  if (step == UsedUp::threads || (step == UsedUp::files && (flags & MAP_ANONYMOUS) == 0)) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  static const auto next = reinterpret_cast<Map>(dlsym(RTLD_NEXT, "mmap"));
  return next(address, length, protection, flags, fd, offset);
}

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                              void *(*body)(void *), void *argument) {
  if (usedUp() == UsedUp::threads) {
    return EAGAIN;
  }
  static const auto next = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attributes, body, argument);
}
