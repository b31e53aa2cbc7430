#pragma once

#include "bench/support/AllocationCounter.hpp"

#include <algorithm>
#include <chrono>

namespace mqbench {

// Seconds one call of `work` takes, on the steady clock.
template <class Work> double secondsOf(Work &&work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The shortest of `runs` timed calls of `work`, in seconds: the call the rest of the machine
// disturbed least.
template <class Work> double bestSeconds(int runs, Work &&work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    best = std::min(best, secondsOf(work));
  }
  return best;
}

// Allocations per call over `runs` calls of `work`, counted on the watched allocator (the count
// is reset first and counting is off afterwards).
template <class Work> double allocationsPerCall(int runs, Work &&work) {
  AllocationCounter::resetCount();
  AllocationCounter::setCounting(true);
  for (int i = 0; i < runs; ++i) {
    work();
  }
  AllocationCounter::setCounting(false);
  return static_cast<double>(AllocationCounter::count()) / runs;
}

} // namespace mqbench
