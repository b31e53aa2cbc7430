/*
 * Loads every encoder weight into a WeightStore at construction, then runs one pass of the network
 * inside a single caller-provided float buffer. forward runs the two convolutions, adds the
 * position embeddings, applies each encoder layer in order and ends with a layer norm. scratchSize
 * lays that buffer out as three back-to-back regions: the [T x D] activations, the working space
 * from workSize, and room for the store's largest widened matrix. forward uses the same order when
 * it sets its pointers, so the two must change together.
 */
#include "platform/ml/runner/models/AudioEncoderNetwork.hpp"

#include "platform/ml/runner/ops/Conv1d.hpp"
#include "platform/ml/runner/ops/RowOps.hpp"

#include <algorithm>
#include <string>

namespace platform::runner {

AudioEncoderNetwork::AudioEncoderNetwork(const ModelDimensions &dimensions,
                                         const SafeTensorsFile &weights)
    : dimensions_(dimensions), store_(weights) {
  const std::size_t d = dimensions.width;
  const std::string p = "model.encoder.";
  // The matrix folds melCount * 3 into columns, so each row is one output channel's taps across
  // all input channels.
  conv1_ = store_.matrix(p + "conv1.weight", {d, dimensions.melCount, 3});
  conv1Bias_ = store_.tensor(p + "conv1.bias", {d});
  conv2_ = store_.matrix(p + "conv2.weight", {d, d, 3});
  conv2Bias_ = store_.tensor(p + "conv2.bias", {d});
  positions_ = store_.matrix(p + "embed_positions.weight", {dimensions.audioContext, d});
  for (std::size_t i = 0; i < dimensions.encoderLayers; ++i) {
    const std::string layer = p + "layers." + std::to_string(i) + ".";
    EncoderLayerWeights w;
    w.attentionNorm = store_.layerNorm(layer + "self_attn_layer_norm", d);
    w.attention = store_.selfAttention(layer + "self_attn", d);
    w.mlpNorm = store_.layerNorm(layer + "final_layer_norm", d);
    // No trailing dot here, because mlp appends ".fc1.weight" and the other suffixes itself.
    w.mlp = store_.mlp(p + "layers." + std::to_string(i), d, dimensions.ffnWidth);
    layers_.push_back(w);
  }
  finalNorm_ = store_.layerNorm(p + "layer_norm", d);
  // The same shape is passed to every encoderLayerForward and also sizes the layers' share of
  // workSize.
  layerShape_ = {dimensions.audioContext, d, dimensions.encoderHeads, dimensions.ffnWidth};
}

std::size_t AudioEncoderNetwork::workSize() const {
  const std::size_t t = dimensions_.audioContext;
  const std::size_t d = dimensions_.width;
  // The column buffer must fit the larger of the two convolutions. The first sees 2T positions
  // with melCount * 3 taps, the second T outputs with D * 3 taps. With T=1500, mels=80 and D=512
  // that is 720000 against 2304000 floats, so the second wins.
  const std::size_t columns = std::max(2 * t * dimensions_.melCount * 3, t * d * 3);
  // The stem output and the column buffer come before the layers' scratch, but the layers reuse
  // the same region afterwards, so only the larger of the two needs room.
  return std::max(2 * t * d + columns, layerShape_.scratchSize());
}

std::size_t AudioEncoderNetwork::scratchSize() const {
  return dimensions_.audioContext * dimensions_.width + workSize() + store_.largestWidenedSize();
}

const float *AudioEncoderNetwork::forward(const float *mel, float *scratch) const {
  const std::size_t t = dimensions_.audioContext;
  const std::size_t d = dimensions_.width;
  float *x = scratch;
  // x is the only region that outlives the stem; stem and columns overlap `work`, which the layers
  // overwrite once both convolutions are done.
  float *work = x + t * d;
  float *stem = work; // [2T x D]
  float *columns = stem + 2 * t * d;
  float *weightScratch = work + workSize();

  const Conv1dShape first{dimensions_.melCount, 2 * t, 3, 1, 1};
  conv1d({mel, 2 * t, 1}, first, conv1_, conv1Bias_, columns, stem, weightScratch, true);
  // Unlike the first shape, this one has 2 in place of 1, which matches the stride-2 halving from
  // 2T to T positions.
  const Conv1dShape second{d, 2 * t, 3, 2, 1};
  // Writes the halved output straight into x, so the layers and the return value need no copy.
  conv1d({stem, 1, d}, second, conv2_, conv2Bias_, columns, x, weightScratch, true);
  // A single float32 block is one contiguous run of t * d floats and is added directly; float16 or
  // multi-block storage goes through addMatrix.
  if (positions_.type() == WeightType::float32 && positions_.blockCount() == 1) {
    addAll(x, positions_.stored.floatBlock(0), t * d);
  } else {
    addMatrix(x, positions_);
  }

  for (const auto &layer : layers_) {
    encoderLayerForward(layer, layerShape_, x, work, weightScratch);
  }
  // Normalizes x in place, so the pointer returned is the start of the scratch buffer.
  layerNormRows(x, t, d, finalNorm_.gamma, finalNorm_.beta, kLayerNormEpsilon, x);
  return x;
}

double AudioEncoderNetwork::flops() const {
  const double t = static_cast<double>(dimensions_.audioContext);
  const double d = static_cast<double>(dimensions_.width);
  const double f = static_cast<double>(dimensions_.ffnWidth);
  const double mels = static_cast<double>(dimensions_.melCount);
  // Counts two operations per multiply-add: 2T * D * melCount * 3 for the first convolution plus T
  // * D * D * 3 for the second.
  const double stem = 2.0 * (2 * t * d * mels * 3 + t * d * d * 3);
  // Per layer: 4D² per position for the q, k, v and output projections, 2T²D for scores and
  // weighted values, and 2TDF for the two MLP matrices.
  const double perLayer = 2.0 * (t * 4 * d * d + 2 * t * t * d + 2 * t * d * f);
  return stem + perLayer * static_cast<double>(dimensions_.encoderLayers);
}

} // namespace platform::runner
