// Compiled with -mavx512f -mavx2 -mfma -mf16c -ffp-contract=off (see the runner's CMakeLists.txt).
// Include nothing that instantiates inline library code here: such code would be built for
// AVX-512 and could be picked by the linker for callers on CPUs without it.
//
// Written over the AVX-512 vector type, with the exponential and the GELU of the vector kernels in
// their fused form. No multiply and add is contracted beyond the ones written fused, so the bits
// do not hang on the compiler's choices.

#include "platform/ml/runner/kernels/GemmSimd.hpp"

#if defined(__AVX512F__) && defined(__FMA__)

#include "platform/ml/runner/kernels/SimdAvx512.hpp"
#include "platform/ml/runner/kernels/VectorOpsBodies.hpp"

namespace platform::runner::simd {
namespace {

using V = Avx512;
using Vector = V::Vector;

// The tile: 14 rows of two 16-lane registers, 28 accumulators, plus two for the B row and one for
// the broadcast A element, within the 32 registers. The row loops are unrolled so every
// accumulator stays in its register.
constexpr std::size_t kRows = 14;
constexpr std::size_t kHalfCols = V::kWidth;
constexpr std::size_t kCols = 2 * kHalfCols;
// The GELU and the exponentials round each multiply-add once, in one instruction: with separate
// roundings (a third more instructions) the column softmax ran at two thirds of this speed.
constexpr auto kMultiplyAdd = bodies::MultiplyAdd::fused;

} // namespace

void gemmTileAvx512(std::size_t kc, const float *a, const float *b, float *c, std::size_t ldc,
                    std::size_t rows, std::size_t cols, float alpha, float beta, const float *bias,
                    bool activate) {
  Vector acc0[kRows], acc1[kRows];
#pragma GCC unroll 14
  for (std::size_t i = 0; i < kRows; ++i) {
    acc0[i] = V::zero();
    acc1[i] = V::zero();
  }
  for (std::size_t p = 0; p < kc; ++p) {
    const Vector b0 = V::load(b);
    const Vector b1 = V::load(b + kHalfCols);
#pragma GCC unroll 14
    for (std::size_t i = 0; i < kRows; ++i) {
      const Vector ai = V::broadcast(a[i]);
      acc0[i] = V::fmadd(ai, b0, acc0[i]);
      acc1[i] = V::fmadd(ai, b1, acc1[i]);
    }
    a += kRows;
    b += kCols;
  }
  // Columns of the tile's second half that are C's.
  const std::size_t cols1 = cols > kHalfCols ? cols - kHalfCols : 0;
  const Vector scale = V::broadcast(alpha);
  const Vector keep = V::broadcast(beta);
  const Vector bias0 = bias != nullptr ? V::loadFirst(bias, cols) : V::zero();
  const Vector bias1 = bias != nullptr ? V::loadFirst(bias + kHalfCols, cols1) : V::zero();
#pragma GCC unroll 14
  for (std::size_t i = 0; i < kRows; ++i) {
    if (i < rows) {
      float *row = c + i * ldc;
      Vector v0 = V::fmadd(acc0[i], scale, bias0);
      Vector v1 = V::fmadd(acc1[i], scale, bias1);
      if (beta != 0.0f) {
        v0 = V::fmadd(V::loadFirst(row, cols), keep, v0);
        v1 = V::fmadd(V::loadFirst(row + kHalfCols, cols1), keep, v1);
      }
      if (activate) {
        v0 = vectorbodies::gelu<V, kMultiplyAdd>(v0);
        v1 = vectorbodies::gelu<V, kMultiplyAdd>(v1);
      }
      V::storeFirst(row, v0, cols);
      V::storeFirst(row + kHalfCols, v1, cols1);
    }
  }
}

void expShiftedColumnsAvx512(float *panel, std::size_t rows, float *sums) {
  Vector max0 = V::broadcast(-bodies::kInfinity), max1 = max0;
  for (std::size_t r = 0; r < rows; ++r) {
    const Vector x0 = V::load(panel + r * kCols);
    const Vector x1 = V::load(panel + r * kCols + kHalfCols);
    max0 = x0 > max0 ? x0 : max0;
    max1 = x1 > max1 ? x1 : max1;
  }
  Vector sum0 = V::zero(), sum1 = V::zero();
  for (std::size_t r = 0; r < rows; ++r) {
    float *row = panel + r * kCols;
    const Vector e0 = bodies::expNonPositive<V, kMultiplyAdd>(V::load(row) - max0);
    const Vector e1 = bodies::expNonPositive<V, kMultiplyAdd>(V::load(row + kHalfCols) - max1);
    V::store(row, e0);
    V::store(row + kHalfCols, e1);
    sum0 += e0;
    sum1 += e1;
  }
  V::store(sums, sum0);
  V::store(sums + kHalfCols, sum1);
}

} // namespace platform::runner::simd

#endif
