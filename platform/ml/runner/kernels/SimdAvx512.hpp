#pragma once

// The AVX-512 vector type (sixteen floats) the kernel bodies are written over; see SimdScalar.hpp
// and, for the float16 operations and clamp, SimdAvx2.hpp. Besides those it loads and stores the
// first `lanes` floats of a vector (loadFirst, the others zero; storeFirst, the memory past them
// untouched), for a matrix tile's last columns. Include only in translation units compiled with
// -mavx512f -mavx2 -mfma -mf16c.

#include "platform/ml/runner/kernels/SimdAvx2.hpp"

#include <immintrin.h>

namespace platform::runner {
namespace {

// The zero-masked forms of the conversions and the extraction: the plain ones start from an
// "undefined" register that GCC 12 reports as maybe uninitialized.
struct Avx512 : GenericLanes<16>, F16cOne {
  static_assert(sizeof(Vector) == sizeof(__m512));
  MQ_SIMD_INLINE Vector zero() { return _mm512_setzero_ps(); }
  MQ_SIMD_INLINE __mmask16 firstLanes(std::size_t lanes) {
    return lanes >= kWidth ? static_cast<__mmask16>(0xffff)
                           : static_cast<__mmask16>((1u << lanes) - 1u);
  }
  MQ_SIMD_INLINE Vector loadFirst(const float *p, std::size_t lanes) {
    return _mm512_maskz_loadu_ps(firstLanes(lanes), p);
  }
  MQ_SIMD_INLINE void storeFirst(float *p, Vector v, std::size_t lanes) {
    _mm512_mask_storeu_ps(p, firstLanes(lanes), v);
  }
  MQ_SIMD_INLINE Vector loadHalf(const std::uint16_t *p) {
    return _mm512_maskz_cvtph_ps(0xffff, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
  }
  MQ_SIMD_INLINE void storeHalf(std::uint16_t *p, Vector v) {
    _mm256_storeu_si256(
        reinterpret_cast<__m256i *>(p),
        _mm512_maskz_cvtps_ph(0xffff, v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  }
  MQ_SIMD_INLINE Vector add(Vector a, Vector b) { return _mm512_add_ps(a, b); }
  MQ_SIMD_INLINE Vector mul(Vector a, Vector b) { return _mm512_mul_ps(a, b); }
  MQ_SIMD_INLINE Vector fmadd(Vector a, Vector b, Vector c) { return _mm512_fmadd_ps(a, b, c); }
  // As SimdAvx2.hpp's: one max and one min instruction instead of compares and blends.
  MQ_SIMD_INLINE Vector clamp(Vector x, Vector low, Vector high) {
    return _mm512_maskz_min_ps(0xffff, high, atLeast(x, low));
  }
  MQ_SIMD_INLINE Vector atLeast(Vector x, Vector low) {
    return _mm512_maskz_max_ps(0xffff, low, x);
  }
  MQ_SIMD_INLINE float sum(Vector v) {
    const __m512d bits = _mm512_castps_pd(v);
    const __m256 eight =
        _mm256_add_ps(_mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xff, bits, 0)),
                      _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xff, bits, 1)));
    const __m128 folded =
        _mm_add_ps(_mm256_castps256_ps128(eight), _mm256_extractf128_ps(eight, 1));
    const __m128 pairs = _mm_add_ps(folded, _mm_movehl_ps(folded, folded));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehdup_ps(pairs)));
  }
};

} // namespace
} // namespace platform::runner
