#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace platform::runner {

// IEEE 754 binary16 values are handled as their raw bits so the runner's arithmetic never depends
// on compiler support for a half type.

// Exact widening of one binary16 value.
float halfToFloat(std::uint16_t bits);

// Narrowing with round-to-nearest-even; overflow gives infinity, NaN stays NaN.
std::uint16_t floatToHalf(float value);

// Bulk conversions over `count` elements; source and destination must not overlap.
void halfToFloat(const std::uint16_t *source, float *destination, std::size_t count);
void floatToHalf(const float *source, std::uint16_t *destination, std::size_t count);

// bfloat16 values (the upper half of a binary32) as their raw bits. Widening is exact.
inline float bfloat16ToFloat(std::uint16_t bits) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}
// `count` bfloat16 values stored little-endian at `bytes`, in any alignment (as a checkpoint's
// data section holds them), widened into `destination`.
inline void widenBfloat16Bytes(const std::uint8_t *bytes, float *destination, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    destination[i] =
        bfloat16ToFloat(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  }
}
// Narrowing with round-to-nearest-even; overflow gives infinity, NaN stays NaN.
inline std::uint16_t floatToBfloat16(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  if ((bits & 0x7fffffffu) > 0x7f800000u) {
    return static_cast<std::uint16_t>(bits >> 16 | 0x0040u); // a quiet NaN of the same sign
  }
  return static_cast<std::uint16_t>((bits + 0x7fffu + (bits >> 16 & 1u)) >> 16);
}

// The widening table: values[i] is the float value of the binary16 bits i. Computed when the
// library is compiled, so a lookup (the fast path of the decoder's cache reads and of the float16
// kernels' baseline build) needs no call and no first-use check inside a loop; a plain array, so
// reading it instantiates no library code.
struct HalfToFloatTable {
  float values[65536];
};
extern const HalfToFloatTable kHalfToFloat;
// Its first entry.
const float *halfToFloatTable();

} // namespace platform::runner
