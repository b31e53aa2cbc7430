/*
 * Replaces every global operator new and delete with versions backed by malloc or aligned_alloc
 * and free, which feed process-wide atomics that the mqbench types switch and read. Each
 * allocation first passes admit, which counts the call when counting is on and refuses sizes above
 * a nonzero limit; weighIn then adds the block's usable size to the live total and raises the
 * peak, and release subtracts it before freeing. Throwing forms turn a refusal or a failed malloc
 * into std::bad_alloc, and nothrow forms return null. The AllocationWeight and AllocationLimit
 * constructors reset the shared totals, so a second one opened inside the first would clear the
 * first one's figures.
 */
#include "bench/support/AllocationCounter.hpp"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> counted{0};
std::atomic<std::size_t> limit{0}; // 0: no limit
std::atomic<std::size_t> refusedCount{0};
std::atomic<std::size_t> largest{0};
std::atomic<bool> weighing{false};
// Signed: blocks made before weighing began may be freed while it runs.
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void weighIn(void *p) noexcept {
  if (p == nullptr || !weighing.load(std::memory_order_relaxed)) {
    return;
  }
  // Weighs malloc_usable_size rather than the size asked for, so the figures include the
  // allocator's rounding, and release subtracts the same value for the same block.
  const auto bytes = static_cast<long long>(malloc_usable_size(p));
  const long long now = liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  long long seen = peakBytes.load(std::memory_order_relaxed);
  // A failed compare_exchange reloads seen, so the loop ends once the stored peak is at least now,
  // even when another thread raised it first.
  while (now > seen && !peakBytes.compare_exchange_weak(seen, now)) {
  }
}

void release(void *p) noexcept {
  if (p != nullptr && weighing.load(std::memory_order_relaxed)) {
    liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
  std::free(p);
}

// Counts the call and checks the limit; false when the allocation must be refused.
bool admit(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) {
    counted.fetch_add(1, std::memory_order_relaxed);
  }
  const std::size_t cap = limit.load(std::memory_order_relaxed);
  if (cap == 0 || size <= cap) {
    return true;
  }
  refusedCount.fetch_add(1, std::memory_order_relaxed);
  std::size_t seen = largest.load(std::memory_order_relaxed);
  // Same raise-only loop as the peak: largest ends as the biggest refused size across threads.
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
  return false;
}

// Null when refused or out of memory.
void *tryAllocate(std::size_t size) noexcept {
  if (!admit(size)) {
    return nullptr;
  }
  // malloc(0) may return null, which would read as a refusal and throw; asking for one byte gives
  // operator new(0) the distinct non-null block it must return.
  void *p = std::malloc(size == 0 ? 1 : size);
  weighIn(p);
  return p;
}

void *tryAllocate(std::size_t size, std::align_val_t alignment) noexcept {
  if (!admit(size)) {
    return nullptr;
  }
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size == 0 ? align : (size + align - 1) / align * align);
  // For size 100 and alignment 64, rounded is 128; size 0 asks for one whole alignment so that the
  // result can be non-null.
  void *p = std::aligned_alloc(align, rounded);
  weighIn(p);
  return p;
}

void *allocate(std::size_t size) {
  if (void *p = tryAllocate(size)) {
    return p;
  }
  throw std::bad_alloc();
}

void *allocate(std::size_t size, std::align_val_t alignment) {
  if (void *p = tryAllocate(size, alignment)) {
    return p;
  }
  throw std::bad_alloc();
}

} // namespace

// Every block comes from malloc or aligned_alloc, so free() releases each form.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return tryAllocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  return tryAllocate(size);
}
void *operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, alignment);
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
  return tryAllocate(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t &) noexcept {
  return tryAllocate(size, alignment);
}
// The size and alignment arguments of the other forms are ignored, since free needs only the
// pointer.
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete(void *p, std::align_val_t) noexcept { release(p); }
void operator delete[](void *p, std::align_val_t) noexcept { release(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { release(p); }
#pragma GCC diagnostic pop

namespace mqbench {

bool AllocationCounter::setCounting(bool on) { return counting.exchange(on); }

long AllocationCounter::count() { return counted.load(); }

void AllocationCounter::resetCount() { counted = 0; }

AllocationWeight::AllocationWeight() {
  // The totals are cleared before weighing is switched on, so the first weighed block counts from
  // zero.
  liveBytes = 0;
  peakBytes = 0;
  weighing = true;
}

// Once weighing is off, frees are no longer subtracted, so live() and peak() keep the values they
// had when the scope closed.
AllocationWeight::~AllocationWeight() { weighing = false; }

long long AllocationWeight::live() const { return liveBytes.load(); }
long long AllocationWeight::peak() const { return peakBytes.load(); }

AllocationLimit::AllocationLimit(std::size_t bytes) {
  refusedCount = 0;
  largest = 0;
  limit = bytes;
}

// Only the cap is lifted; refused() and largestRefused() keep their values until the next
// AllocationLimit is constructed.
AllocationLimit::~AllocationLimit() { limit = 0; }

std::size_t AllocationLimit::refused() const { return refusedCount.load(); }
std::size_t AllocationLimit::largestRefused() const { return largest.load(); }

} // namespace mqbench
