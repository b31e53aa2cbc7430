#pragma once

// The builds of HalfKernels.hpp's kernels, one for each instruction set, each defined in a
// translation unit compiled for it (HalfKernels.cpp for the baseline, HalfKernelsAvx2.cpp,
// HalfKernelsAvx512.cpp) by MQ_HALF_KERNEL_ENTRY_POINTS. Only HalfKernels.cpp calls them, and only
// after checking the CPU.

#include <cstddef>
#include <cstdint>

#define MQ_HALF_KERNEL_DECLARATIONS(Suffix)                                                        \
  void halfDotRows##Suffix(const std::uint16_t *a, std::size_t rows, std::size_t cols,             \
                           std::size_t lda, const float *x, float *y);                             \
  void floatDotRows##Suffix(const float *a, std::size_t rows, std::size_t cols, std::size_t lda,   \
                            const float *x, float *y);                                             \
  void widenHalf##Suffix(const std::uint16_t *source, float *destination, std::size_t count);      \
  void addHalf##Suffix(float *y, const std::uint16_t *x, std::size_t count);                       \
  void halfDotColumns##Suffix(const std::uint16_t *a, std::size_t rows, std::size_t cols,          \
                              std::size_t lda, const float *x, float *y);                          \
  void narrowToHalf##Suffix(const float *source, std::uint16_t *destination, std::size_t count);

namespace platform::runner::simd {

MQ_HALF_KERNEL_DECLARATIONS(Baseline)
MQ_HALF_KERNEL_DECLARATIONS(Avx2)
MQ_HALF_KERNEL_DECLARATIONS(Avx512)

} // namespace platform::runner::simd
