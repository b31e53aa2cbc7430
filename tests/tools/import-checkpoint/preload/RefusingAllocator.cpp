// Preloaded into a program run as a child process (LD_PRELOAD), this replaces the global
// operator new so that any single allocation larger than MQ_REFUSE_ALLOCATIONS_OVER bytes throws
// std::bad_alloc, as an allocation does when memory runs out; with MQ_REFUSE_ALLOCATIONS_COUNT=N
// only the first N such allocations are, as when memory that ran out is there again a moment
// later (another thread freed some). A sanitizer's own operator new
// never throws (it reports and stops the program), so a test cannot make memory run out in a
// sanitizer build any other way.

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::size_t refusedOver() {
  static const std::size_t bytes = [] {
    const char *text = std::getenv("MQ_REFUSE_ALLOCATIONS_OVER");
    return text == nullptr ? std::size_t{0} : std::strtoull(text, nullptr, 10);
  }();
  return bytes;
}

// Whether an allocation over the size is refused: always, or while refusals are left.
bool refuses() {
  static std::atomic<long> left = [] {
    const char *text = std::getenv("MQ_REFUSE_ALLOCATIONS_COUNT");
    return text == nullptr ? -1L : std::strtol(text, nullptr, 10);
  }();
  long now = left.load();
  while (now > 0 && !left.compare_exchange_weak(now, now - 1)) {
  }
  return now != 0;
}

void *allocate(std::size_t size) noexcept {
  const std::size_t limit = refusedOver();
  if (limit != 0 && size > limit && refuses()) {
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void *allocate(std::size_t size, std::align_val_t alignment) noexcept {
  const std::size_t limit = refusedOver();
  if (limit != 0 && size > limit && refuses()) {
    return nullptr;
  }
  const auto align = static_cast<std::size_t>(alignment);
  return std::aligned_alloc(align, size == 0 ? align : (size + align - 1) / align * align);
}

void *allocateOrThrow(std::size_t size) {
  if (void *p = allocate(size)) {
    return p;
  }
  throw std::bad_alloc();
}

void *allocateOrThrow(std::size_t size, std::align_val_t alignment) {
  if (void *p = allocate(size, alignment)) {
    return p;
  }
  throw std::bad_alloc();
}

} // namespace

// Every block comes from malloc or aligned_alloc, so free() releases each form.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) { return allocateOrThrow(size); }
void *operator new[](std::size_t size) { return allocateOrThrow(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new(std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, alignment);
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
  return allocate(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t &) noexcept {
  return allocate(size, alignment);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
#pragma GCC diagnostic pop
