#pragma once

// The vector types the kernel bodies are written over, for the baseline build: `Scalar`, one float
// (the bodies' tails, the scalar entry points and the float16 kernels' baseline build), and
// `Baseline`, eight floats in two SSE registers. SimdAvx2.hpp and SimdAvx512.hpp define the same
// for their instruction sets. Each supplies Vector (a GCC vector of kWidth floats, so + - * / and
// comparisons work lane by lane), Ints (kWidth 32-bit ints, what a comparison gives), kWidth,
// broadcast, load, store, toInts and fromInts (conversions of whole values),
// clamp(x, low, high) = x < low ? low : (high < x ? high : x) and atLeast(x, low), its lower half,
// a NaN passing through both. Scalar, Avx2 and Avx512 also have the float16 kernels' operations
// (see SimdAvx2.hpp).
// Internal linkage and always inlined: the bodies that use them are built once per instruction
// set, and one shared out-of-line copy would be called across their different vector ABIs.

#include "platform/ml/runner/kernels/Half.hpp"

#include <cstddef>
#include <cstdint>

namespace platform::runner {
namespace {

#define MQ_SIMD_INLINE [[gnu::always_inline]] static inline

struct Scalar {
  using Vector = float;
  using Ints = std::int32_t;
  static constexpr std::size_t kWidth = 1;
  MQ_SIMD_INLINE Vector broadcast(float value) { return value; }
  MQ_SIMD_INLINE Vector load(const float *p) { return *p; }
  MQ_SIMD_INLINE void store(float *p, Vector v) { *p = v; }
  MQ_SIMD_INLINE Ints toInts(Vector v) { return static_cast<Ints>(v); }
  MQ_SIMD_INLINE Vector fromInts(Ints v) { return static_cast<Vector>(v); }
  MQ_SIMD_INLINE Vector clamp(Vector x, Vector low, Vector high) {
    const Vector raised = x < low ? low : x;
    return high < raised ? high : raised;
  }
  MQ_SIMD_INLINE Vector atLeast(Vector x, Vector low) { return x < low ? low : x; }
  // The float16 kernels' operations, by the widening table and the portable rounding. fmadd
  // rounds the product and then the sum, as the baseline has no fused instruction (a library
  // fma would be a call an element), so it is not for bodies that ask for fused multiply-adds.
  MQ_SIMD_INLINE Vector zero() { return 0.0f; }
  MQ_SIMD_INLINE Vector loadHalf(const std::uint16_t *p) { return kHalfToFloat.values[*p]; }
  MQ_SIMD_INLINE void storeHalf(std::uint16_t *p, Vector v) { *p = floatToHalf(v); }
  MQ_SIMD_INLINE float widenOne(std::uint16_t bits) { return kHalfToFloat.values[bits]; }
  MQ_SIMD_INLINE std::uint16_t narrowOne(float value) { return floatToHalf(value); }
  MQ_SIMD_INLINE Vector add(Vector a, Vector b) { return a + b; }
  MQ_SIMD_INLINE Vector mul(Vector a, Vector b) { return a * b; }
  MQ_SIMD_INLINE Vector fmadd(Vector a, Vector b, Vector c) { return a * b + c; }
  MQ_SIMD_INLINE float sum(Vector v) { return v; }
};

// Generic vectors of W floats, for the baseline build (W = 8: two registers) and as the base of
// the instruction-set types.
template <std::size_t W> struct GenericLanes {
  typedef float Vector __attribute__((vector_size(W * sizeof(float))));
  typedef std::int32_t Ints __attribute__((vector_size(W * sizeof(float))));
  static constexpr std::size_t kWidth = W;
  // From negative zeros, which adding leaves every value as it is (a negative zero too): the
  // compiler drops the add, where from positive zeros it has to keep it for the sign of zero.
  MQ_SIMD_INLINE Vector broadcast(float value) { return -Vector{} + value; }
  MQ_SIMD_INLINE Vector load(const float *p) {
    Vector v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  }
  MQ_SIMD_INLINE void store(float *p, Vector v) { __builtin_memcpy(p, &v, sizeof v); }
  // A template only so the compiler checks the conversion once the width is known.
  template <class Floats = Vector> MQ_SIMD_INLINE Ints toInts(Floats v) {
    return __builtin_convertvector(v, Ints);
  }
  template <class Whole = Ints> MQ_SIMD_INLINE Vector fromInts(Whole v) {
    return __builtin_convertvector(v, Vector);
  }
  MQ_SIMD_INLINE Vector clamp(Vector x, Vector low, Vector high) {
    const Vector raised = x < low ? low : x;
    return high < raised ? high : raised;
  }
  MQ_SIMD_INLINE Vector atLeast(Vector x, Vector low) { return x < low ? low : x; }
};

using Baseline = GenericLanes<8>;

} // namespace
} // namespace platform::runner
