#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::runner {

// The element types the runner multiplies weights in, as the weights file stores them. A new type
// is added here and in the switches over it (the compiler names a switch that misses one); the
// matrix-vector rows (ops/Linear.cpp) and the product's packing (kernels/Gemm.cpp) read it.
enum class WeightType { float32, float16 };

// Bytes one element of `type` takes.
constexpr std::size_t weightTypeBytes(WeightType type) {
  switch (type) {
  case WeightType::float32:
    return sizeof(float);
  case WeightType::float16:
    return sizeof(std::uint16_t);
  }
  return 0;
}

// Where a matrix's stored rows lie and what they hold: `count` equal blocks of rows, every element
// of `type`, block b starting at blocks[b]. The blocks need not follow each other in memory, so
// separately stored projections stack into one matrix without a copy. The weight matrices
// (MatrixView) and the product's B operand (GemmB) both describe their elements with it.
struct WeightBlocks {
  static constexpr std::size_t kMaxBlocks = 3;

  WeightType type = WeightType::float32;
  std::array<const void *, kMaxBlocks> blocks{};
  std::size_t count = 1;

  // One block of float32 elements at `data`.
  static WeightBlocks floats(const float *data) {
    WeightBlocks stored;
    stored.blocks[0] = data;
    return stored;
  }

  // Block `block`'s elements, of a float32 or a float16 matrix.
  const float *floatBlock(std::size_t block) const {
    return static_cast<const float *>(blocks[block]);
  }
  const std::uint16_t *halfBlock(std::size_t block) const {
    return static_cast<const std::uint16_t *>(blocks[block]);
  }
};

} // namespace platform::runner
