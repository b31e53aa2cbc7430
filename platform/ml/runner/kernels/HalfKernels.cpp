/*
 * Defines the runner's float16 kernel entry points: each public function hands its arguments
 * unchanged to the build that chosen() picks from a baseline, an AVX2 and an AVX-512 build. The
 * baseline build is defined here over the one-float Scalar type. The other two are declared
 * through HalfKernelsSimd.hpp.
 */
#include "platform/ml/runner/kernels/HalfKernels.hpp"

#include "platform/ml/runner/kernels/HalfKernelsBodies.hpp"
#include "platform/ml/runner/kernels/HalfKernelsSimd.hpp"
#include "platform/ml/runner/kernels/InstructionSet.hpp"
#include "platform/ml/runner/kernels/SimdScalar.hpp"

namespace platform::runner {

namespace simd {

// One float at a time: the baseline's SSE registers have no float16 conversions, so its weights
// are widened through the table element by element.
MQ_HALF_KERNEL_ENTRY_POINTS(Scalar, Baseline)

} // namespace simd

// Pastes a kernel name onto the three build suffixes, so halfDotRows names
// simd::halfDotRowsBaseline, simd::halfDotRowsAvx2 and simd::halfDotRowsAvx512, in that order.
#define MQ_HALF_BUILDS(name)                                                                       \
  MQ_KERNEL_BUILDS(simd::name##Baseline, simd::name##Avx2, simd::name##Avx512)

void halfDotRows(const std::uint16_t *a, std::size_t rows, std::size_t cols, std::size_t lda,
                 const float *x, float *y) {
  MQ_HALF_BUILDS(halfDotRows).chosen()(a, rows, cols, lda, x, y);
}

void widenHalf(const std::uint16_t *source, float *destination, std::size_t count) {
  MQ_HALF_BUILDS(widenHalf).chosen()(source, destination, count);
}

void addHalf(float *y, const std::uint16_t *x, std::size_t count) {
  MQ_HALF_BUILDS(addHalf).chosen()(y, x, count);
}

// Float32 rows use the same builds, because weightDotRows takes the weight type as a template
// parameter.
void floatDotRows(const float *a, std::size_t rows, std::size_t cols, std::size_t lda,
                  const float *x, float *y) {
  MQ_HALF_BUILDS(floatDotRows).chosen()(a, rows, cols, lda, x, y);
}

void halfDotColumns(const std::uint16_t *a, std::size_t rows, std::size_t cols, std::size_t lda,
                    const float *x, float *y) {
  MQ_HALF_BUILDS(halfDotColumns).chosen()(a, rows, cols, lda, x, y);
}

// Declared in VectorKernels.hpp for the engine, but dispatched here like the others.
void narrowToHalf(const float *source, std::uint16_t *destination, std::size_t count) {
  MQ_HALF_BUILDS(narrowToHalf).chosen()(source, destination, count);
}

} // namespace platform::runner
