/*
 * Hands out a network's weights, reading each tensor through the SafeTensorsFile, which checks its
 * name and shape first. Each tensor comes back either as a pointer into the file's mapping,
 * counted in mappedBytes_, or as a heap copy owned by blocks_ or halfBlocks_, counted in
 * ownedBytes_. Because those copies sit behind unique_ptr, their addresses survive later
 * push_backs. matrix and stack build MatrixViews, and track records the largest widened size so a
 * network can size one widening scratch. file_ is only dereferenced while the network is loading.
 */
#include "platform/ml/runner/models/WeightStore.hpp"

#include <algorithm>
#include <bit>

namespace platform::runner {

// The vector owns the buffer through unique_ptr, so the returned pointer stays valid as more
// blocks are added.
float *WeightStore::allocate(std::size_t count) {
  blocks_.push_back(std::make_unique<float[]>(count));
  ownedBytes_ += count * sizeof(float);
  return blocks_.back().get();
}

// This path always copies, even when a float32 tensor could be read in place; it serves the
// vectors.
const float *WeightStore::tensor(const std::string &name, const std::vector<std::size_t> &shape) {
  // Checked before allocating, so a description that disagrees with the file fails with a clear
  // message instead of an attempt at a huge allocation.
  float *data = allocate(file_->tensor(name, shape).elementCount());
  file_->readFloatsInto(name, shape, data);
  return data;
}

const std::uint16_t *WeightStore::halfElements(const SafeTensorsFile::Tensor &tensor) {
  const std::uint8_t *bytes = file_->bytes(tensor);
  const std::size_t count = tensor.elementCount();
  // The fallback below assembles each element low byte first, so reading in place is only taken on
  // little-endian hosts, where it gives the same values.
  if constexpr (std::endian::native == std::endian::little) {
    // An address that is not 2-byte aligned cannot be read directly as uint16_t, so such tensors
    // are copied.
    if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(std::uint16_t) == 0) {
      mappedBytes_ += tensor.byteCount;
      return reinterpret_cast<const std::uint16_t *>(bytes);
    }
  }
  halfBlocks_.push_back(std::make_unique<std::uint16_t[]>(count));
  std::uint16_t *copy = halfBlocks_.back().get();
  for (std::size_t i = 0; i < count; ++i) {
    // Low byte first: bytes 0x34, 0x12 give 0x1234.
    copy[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  ownedBytes_ += tensor.byteCount;
  return copy;
}

const float *WeightStore::floatElements(const std::string &name,
                                        const std::vector<std::size_t> &shape) {
  const SafeTensorsFile::Tensor &entry = file_->tensor(name, shape);
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint8_t *bytes = file_->bytes(entry);
    // Only float32 qualifies for in-place reading; any other stored type falls through to tensor,
    // which widens it into a copy.
    if (entry.type == SafeTensorsFile::ElementType::float32 &&
        reinterpret_cast<std::uintptr_t>(bytes) % alignof(float) == 0) {
      mappedBytes_ += entry.byteCount;
      return reinterpret_cast<const float *>(bytes);
    }
  }
  return tensor(name, shape);
}

MatrixView WeightStore::track(MatrixView view) {
  largestWidened_ = std::max(largestWidened_, view.widenedSize());
  return view;
}

MatrixView WeightStore::matrix(const std::string &name, const std::vector<std::size_t> &shape) {
  // All dimensions after the first fold into columns: {D, melCount, 3} gives D rows by melCount *
  // 3 columns.
  std::size_t cols = 1;
  for (std::size_t i = 1; i < shape.size(); ++i) {
    cols *= shape[i];
  }
  // An empty shape gives 0 rows and 1 column.
  const std::size_t rows = shape.empty() ? 0 : shape[0];
  const SafeTensorsFile::Tensor &entry = file_->tensor(name, shape);
  // Only float16 matrices go through track here; float32 ones return without touching
  // largestWidened_.
  if (entry.type == SafeTensorsFile::ElementType::float16) {
    WeightBlocks stored;
    stored.type = WeightType::float16;
    stored.blocks[0] = halfElements(entry);
    return track(MatrixView(rows, cols, stored));
  }
  return {floatElements(name, shape), rows, cols};
}

LayerNormWeights WeightStore::layerNorm(const std::string &prefix, std::size_t width) {
  return {tensor(prefix + ".weight", {width}), tensor(prefix + ".bias", {width})};
}

void WeightStore::stack(const std::string &prefix, const std::vector<std::string> &parts,
                        std::size_t width, MatrixView &weights, const float *&bias) {
  const std::size_t n = parts.size();
  bool allHalf = true;
  for (const auto &part : parts) {
    // The first pass checks every part's shape and type before anything is allocated. One part
    // that is not float16 sends all parts down the float32 path, so the blocks share a type.
    const auto &entry = file_->tensor(prefix + "." + part + ".weight", {width, width});
    allHalf = allHalf && entry.type == SafeTensorsFile::ElementType::float16;
  }
  // One contiguous allocation, so the single bias pointer covers all n stacked biases in order.
  float *biases = allocate(n * width);
  WeightBlocks stored;
  stored.type = allHalf ? WeightType::float16 : WeightType::float32;
  stored.count = n;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = prefix + "." + parts[i] + ".weight";
    if (allHalf) {
      stored.blocks[i] = halfElements(file_->tensor(name, {width, width}));
    } else {
      stored.blocks[i] = floatElements(name, {width, width});
    }
  }
  // n blocks of width rows each: the q/k/v stack with D=512 becomes a 1536 x 512 view.
  weights = track(MatrixView(n * width, width, stored));
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = prefix + "." + parts[i];
    // The key projection of these checkpoints carries no bias; the others must have one.
    if (parts[i] == "k_proj" && !file_->contains(name + ".bias")) {
      // Zeros keep the stacked bias full width, so the key rows add nothing.
      std::fill(biases + i * width, biases + (i + 1) * width, 0.0f);
    } else {
      file_->readFloatsInto(name + ".bias", {width}, biases + i * width);
    }
  }
  bias = biases;
}

SelfAttentionWeights WeightStore::selfAttention(const std::string &prefix, std::size_t width) {
  SelfAttentionWeights weights;
  stack(prefix, {"q_proj", "k_proj", "v_proj"}, width, weights.qkv, weights.qkvBias);
  weights.out = matrix(prefix + ".out_proj.weight", {width, width});
  weights.outBias = tensor(prefix + ".out_proj.bias", {width});
  return weights;
}

CrossAttentionWeights WeightStore::crossAttention(const std::string &prefix, std::size_t width) {
  CrossAttentionWeights weights;
  // q is stacked on its own, apart from k and v, giving it its own view and bias.
  stack(prefix, {"q_proj"}, width, weights.q, weights.qBias);
  stack(prefix, {"k_proj", "v_proj"}, width, weights.kv, weights.kvBias);
  weights.out = matrix(prefix + ".out_proj.weight", {width, width});
  weights.outBias = tensor(prefix + ".out_proj.bias", {width});
  return weights;
}

MlpWeights WeightStore::mlp(const std::string &prefix, std::size_t width, std::size_t ffnWidth) {
  MlpWeights weights;
  weights.fc1 = matrix(prefix + ".fc1.weight", {ffnWidth, width});
  weights.fc1Bias = tensor(prefix + ".fc1.bias", {ffnWidth});
  weights.fc2 = matrix(prefix + ".fc2.weight", {width, ffnWidth});
  weights.fc2Bias = tensor(prefix + ".fc2.bias", {width});
  return weights;
}

} // namespace platform::runner
