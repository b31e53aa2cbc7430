/*
 * Runs the decoder one token at a time against two kinds of precomputed state. computeMemory is
 * called once per encoder output and projects it into each layer's cross-attention keys and
 * values, either as float32 or as packed float16. step then embeds one token, passes it through
 * every layer with the caller's self-attention cache and that memory, and writes logits, this
 * step's new keys and values, and optionally an averaged alignment row. Workspace holds every
 * per-step buffer, sized from the dimensions up front. computeMemory and step share the memory
 * layout: for each layer, a D x T keys block followed by a D x T values block.
 */
#include "platform/ml/runner/models/TextDecoderNetwork.hpp"

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/runner/kernels/HalfKernels.hpp"
#include "platform/ml/runner/kernels/Parallel.hpp"
#include "platform/ml/runner/kernels/VectorOps.hpp"
#include "platform/ml/runner/ops/Attention.hpp"

#include <algorithm>
#include <string>

namespace platform::runner {

// scores holds one row of cache slots per head and crossWeights one row of audio positions per
// head. runs needs cacheLength + 1 entries because the planned [begin, end) pairs number at most
// (cacheLength + 1) / 2. headsDone is one counter per head.
TextDecoderNetwork::Workspace::Workspace(const ModelDimensions &d)
    : x(d.width), normed(d.width), qkv(3 * d.width), attended(d.width), projected(d.width),
      ffn(d.ffnWidth), partial(d.width), scores(d.decoderHeads * d.cacheLength),
      crossWeights(d.decoderHeads * d.audioContext),
      memoryPartials(
          memoryAttentionScratchSize({d.decoderHeads, d.width / d.decoderHeads, d.audioContext})),
      runs(d.cacheLength + 1), headsDone(d.decoderHeads) {}

TextDecoderNetwork::TextDecoderNetwork(
    const ModelDimensions &dimensions,
    std::vector<std::pair<std::size_t, std::size_t>> alignmentHeads, const SafeTensorsFile &weights)
    : dimensions_(dimensions), alignmentHeads_(std::move(alignmentHeads)), store_(weights) {
  const std::size_t d = dimensions.width;
  const std::string p = "model.decoder.";
  // The same matrix is used for the token lookup and, at the end of step, for the logits
  // projection.
  tokens_ = store_.matrix(p + "embed_tokens.weight", {dimensions.vocabularySize, d});
  positions_ = store_.matrix(p + "embed_positions.weight", {dimensions.textContext, d});
  for (std::size_t i = 0; i < dimensions.decoderLayers; ++i) {
    const std::string layer = p + "layers." + std::to_string(i) + ".";
    DecoderLayerWeights w;
    w.selfAttentionNorm = store_.layerNorm(layer + "self_attn_layer_norm", d);
    w.selfAttention = store_.selfAttention(layer + "self_attn", d);
    w.crossAttentionNorm = store_.layerNorm(layer + "encoder_attn_layer_norm", d);
    w.crossAttention = store_.crossAttention(layer + "encoder_attn", d);
    w.mlpNorm = store_.layerNorm(layer + "final_layer_norm", d);
    // No trailing dot here, because mlp adds ".fc1.weight" and the other suffixes itself.
    w.mlp = store_.mlp(p + "layers." + std::to_string(i), d, dimensions.ffnWidth);
    layers_.push_back(w);
  }
  finalNorm_ = store_.layerNorm(p + "layer_norm", d);
  layerShape_ = {d, dimensions.decoderHeads, dimensions.ffnWidth, dimensions.cacheLength,
                 dimensions.audioContext};
}

std::size_t TextDecoderNetwork::memorySize() const {
  // Two blocks per layer. With 4 layers, D=384 and T=1500 that gives 4 * 2 * 384 * 1500 = 4608000
  // elements.
  return dimensions_.decoderLayers * 2 * dimensions_.width * dimensions_.audioContext;
}

std::size_t TextDecoderNetwork::crossScratchSize() const {
  // Only the stacked cross-attention key/value matrices are widened for the memory: a scratch the
  // size of the store's largest matrix (the token embedding) would be tens of megabytes per
  // window.
  std::size_t size = 0;
  for (const auto &layer : layers_) {
    // Layers are projected one after another, so one scratch sized for the widest layer serves
    // them all.
    size = std::max(size, layer.crossAttention.kv.widenedSize());
  }
  return size;
}

void TextDecoderNetwork::computeMemory(const float *encoder, float *memory) const {
  const std::size_t block = dimensions_.width * dimensions_.audioContext;
  std::vector<float> weightScratch(crossScratchSize());
  for (std::size_t l = 0; l < layers_.size(); ++l) {
    // Layer l's keys start at 2 * l * block and its values follow right after them.
    float *keys = memory + 2 * l * block;
    computeCrossMemory(layers_[l].crossAttention, layerShape_, encoder, keys, keys + block,
                       weightScratch.data());
  }
}

// True for any network with at least one layer, whatever the weights' type.
bool TextDecoderNetwork::memoryIsHalf() const { return !layers_.empty(); }

void TextDecoderNetwork::computeMemory(const float *encoder, std::uint16_t *memory) const {
  const std::size_t block = dimensions_.width * dimensions_.audioContext;
  std::vector<float> weightScratch(crossScratchSize());
  // One layer's float32 keys and values, reused for each layer and then narrowed into the same 2 *
  // l * block slot of the half memory.
  std::vector<float> layerMemory(2 * block);
  for (std::size_t l = 0; l < layers_.size(); ++l) {
    computeCrossMemory(layers_[l].crossAttention, layerShape_, encoder, layerMemory.data(),
                       layerMemory.data() + block, weightScratch.data());
    packHalfMemory(
        {layerShape_.heads, layerShape_.width / layerShape_.heads, layerShape_.memoryLength},
        layerMemory.data(), layerMemory.data() + block, memory + 2 * l * block);
  }
}

void TextDecoderNetwork::step(const StepInput &input, Workspace &w,
                              const StepOutput &output) const {
  const std::size_t d = dimensions_.width;
  // Negative values are rejected before the cast, so the unsigned comparison cannot wrap them into
  // range.
  if (input.token < 0 || static_cast<std::size_t>(input.token) >= dimensions_.vocabularySize) {
    throw MLModelError(MLModelError::Code::featureType,
                       "input_ids: token " + std::to_string(input.token) +
                           " is outside the vocabulary of " +
                           std::to_string(dimensions_.vocabularySize));
  }
  if (input.position < 0 || static_cast<std::size_t>(input.position) >= dimensions_.textContext) {
    throw MLModelError(MLModelError::Code::featureType,
                       "cache_length: position " + std::to_string(input.position) +
                           " is outside the " + std::to_string(dimensions_.textContext) +
                           " learned positions");
  }
  readMatrixRow(tokens_, static_cast<std::size_t>(input.token), w.x.data());
  // normed briefly holds the position row before it becomes the layer-norm output inside the
  // layers.
  readMatrixRow(positions_, static_cast<std::size_t>(input.position), w.normed.data());
  addInPlace(w.x.data(), w.normed.data(), d);
  const DecoderLayerScratch scratch{w.normed.data(),    w.qkv.data(),    w.attended.data(),
                                    w.projected.data(), w.ffn.data(),    w.runs.data(),
                                    w.partial.data(),   w.scores.data(), w.memoryPartials.data(),
                                    w.headsDone.data()};
  const std::size_t s = dimensions_.cacheLength;
  const std::size_t t = dimensions_.audioContext;
  const std::size_t block = d * t;
  // The alignment is accumulated with axpy across layers, so it must start at zero.
  if (output.alignment != nullptr) {
    std::fill(output.alignment, output.alignment + t, 0.0f);
  }
  // Each listed head contributes equally, so the result is their mean. With 6 heads each weight is
  // scaled by 1/6; with none the loop below never runs.
  const float headShare =
      alignmentHeads_.empty() ? 0.0f : 1.0f / static_cast<float>(alignmentHeads_.size());
  DecoderLayerShape shape = layerShape_;
  // Recomputed each step from the current thread count rather than stored in layerShape_.
  shape.headsTogether = headsTogetherFor(shape.heads, parallelThreadCount());
  for (std::size_t l = 0; l < layers_.size(); ++l) {
    // Each layer's cache slice is D channels by S slots, hence the l * d * s offset.
    const DecoderCacheView cache{input.keyCache + l * d * s, input.valueCache + l * d * s,
                                 input.updateMask, input.paddingMask};
    CrossMemoryView memory;
    // When both pointers are set, halfMemory is the one read.
    if (input.halfMemory != nullptr) {
      memory.half = input.halfMemory + 2 * l * block;
    } else {
      memory.keysTransposed = input.memory + 2 * l * block;
      memory.valuesTransposed = input.memory + 2 * l * block + block;
    }
    decoderLayerStep(layers_[l], shape, w.x.data(), cache, memory, scratch, output.newKeys + l * d,
                     output.newValues + l * d, w.crossWeights.data());
    if (output.alignment != nullptr) {
      // crossWeights holds only the current layer's per-head weights, so the heads listed for
      // layer l must be read before the next layer overwrites them.
      for (const auto &[layer, head] : alignmentHeads_) {
        if (layer == l) {
          axpy(headShare, w.crossWeights.data() + head * t, output.alignment, t);
        }
      }
    }
  }
  layerNorm(w.x.data(), finalNorm_.gamma, finalNorm_.beta, kLayerNormEpsilon, w.normed.data(), d);
  // Logits come from the token embedding with no bias, one row per vocabulary entry.
  linear(w.normed.data(), 1, tokens_, nullptr, output.logits);
}

double TextDecoderNetwork::weightBytesPerStep() const {
  const double d = static_cast<double>(dimensions_.width);
  const double f = static_cast<double>(dimensions_.ffnWidth);
  // Per layer: stacked qkv and out (4 D^2), cross query and out (2 D^2), the MLP (2 D F), plus
  // the norms and biases; then the token embedding for the logits.
  const auto matrixBytes = static_cast<double>(weightTypeBytes(tokens_.type()));
  const double layers = static_cast<double>(dimensions_.decoderLayers);
  // Cross-attention key/value matrices are left out because a step reads the precomputed memory
  // instead of them.
  const double matrices =
      (6 * d * d + 2 * d * f) * layers + static_cast<double>(dimensions_.vocabularySize) * d;
  const double vectors = (12 * d + f) * layers + 2 * d;
  // Vectors count at 4 bytes because the store always holds them as float32 copies.
  return matrixBytes * matrices + 4.0 * vectors;
}

} // namespace platform::runner
