/*
 * Computes a log-mel spectrogram of one clip of audio. The constructor builds the window and the
 * span of non-zero bins of each filter. run first splits the frames into blocks of kBlockFrames
 * and shares the blocks out as tasks. Each block's frames are windowed, transformed and turned
 * into power spectra, and the filters reduce them to band energies, written to out as out[band *
 * frames + frame]. A second parallel pass takes log10, floors each value eight decades below the
 * largest, and rescales it. The caller's scratch must hold scratchSize() floats, laid out as
 * alignment slack, then one work area per task, then one maximum per task.
 */
#include "platform/ml/runner/ops/LogMel.hpp"

#include "platform/ml/runner/kernels/Parallel.hpp"
#include "platform/ml/runner/kernels/VectorOps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numbers>

namespace platform::runner {

namespace {

// The scaling pass's shares of the values, and the blocks it takes in turn while they are in the
// first-level cache.
constexpr std::size_t kScaleGrain = 16384;
constexpr std::size_t kScaleBlock = 2048;

// Tasks a thread the frames are shared out in, so threads slowed by others' work are made up for.
constexpr std::size_t kTasksPerThread = 4;

constexpr std::size_t kAlignedFloats = RealFft::kAlignment / sizeof(float);

// Rounds up to a whole number of aligned units: with 16 floats a unit, 17 becomes 32.
std::size_t alignedCount(std::size_t floats) {
  return (floats + kAlignedFloats - 1) / kAlignedFloats * kAlignedFloats;
}

// Moves forward to the next aligned address. The extra kAlignedFloats in scratchSize() leaves room
// for this move.
float *alignedStart(float *scratch) {
  const auto address = reinterpret_cast<std::uintptr_t>(scratch);
  const auto aligned =
      (address + RealFft::kAlignment - 1) / RealFft::kAlignment * RealFft::kAlignment;
  return scratch + (aligned - address) / sizeof(float);
}

} // namespace

// frames_ is samples / hop rounded down. The filters are read as one float32 block with at least
// bins_ columns.
LogMelPlan::LogMelPlan(std::size_t samples, std::size_t fftLength, std::size_t hop,
                       MatrixView filters)
    : samples_(samples), fftLength_(fftLength), hop_(hop), frames_(samples / hop),
      bins_(fftLength / 2 + 1), filters_(filters), window_(fftLength), bands_(filters.rows),
      fft_(fftLength) {
  const double twoPi = 2.0 * std::numbers::pi;
  for (std::size_t n = 0; n < fftLength_; ++n) {
    // The Hann window divides by fftLength_, not fftLength_ - 1, so it is periodic.
    window_[n] = static_cast<float>(
        0.5 - 0.5 * std::cos(twoPi * static_cast<double>(n) / static_cast<double>(fftLength_)));
  }
  for (std::size_t m = 0; m < filters_.rows; ++m) {
    const float *row = filters_.stored.floatBlock(0) + m * filters_.cols;
    // Each band is the half-open range [first, last) of non-zero weights. An all-zero row gives
    // begin == end == bins_, so that band adds nothing.
    const float *first = std::find_if(row, row + bins_, [](float w) { return w != 0.0f; });
    const float *last =
        std::find_if(std::make_reverse_iterator(row + bins_), std::make_reverse_iterator(first),
                     [](float w) { return w != 0.0f; })
            .base();
    bands_[m] = Band{static_cast<std::size_t>(first - row), static_cast<std::size_t>(last - row)};
  }
}

std::size_t LogMelPlan::tasks() const {
  // There are never more tasks than blocks, so every task gets at least one block.
  return std::min(blocks(), parallelThreadCount() * kTasksPerThread);
}

std::size_t LogMelPlan::taskStride() const {
  // Each work area holds an aligned FFT buffer followed by the bins_ x kBlockFrames power values.
  return alignedCount(fft_.bufferFloats()) + bins_ * kBlockFrames;
}

std::size_t LogMelPlan::scratchSize() const {
  return kAlignedFloats + tasks() * taskStride() + tasks();
}

// Reflection without repeating the edge sample, as the usual centred transform pads.
float LogMelPlan::sample(const float *audio, std::ptrdiff_t index) const {
  // Index 0 of the padded signal lies half a frame before sample 0. Past either edge the signal
  // reflects: i = -1 reads sample 1, and i = last + 1 reads last - 1.
  std::ptrdiff_t i = index - static_cast<std::ptrdiff_t>(fftLength_ / 2);
  const auto last = static_cast<std::ptrdiff_t>(samples_) - 1;
  if (i < 0) {
    i = -i;
  } else if (i > last) {
    i = 2 * last - i;
  }
  // The clamp catches reflections that still fall outside the audio when it is shorter than half a
  // frame.
  i = std::clamp<std::ptrdiff_t>(i, 0, last);
  return audio[i];
}

void LogMelPlan::windowFrame(const float *audio, std::size_t t, float *buffer) const {
  const std::size_t start = t * hop_;
  const std::size_t half = fftLength_ / 2;
  // This fast path is taken when the whole frame lies inside the audio, so no reflection is
  // needed.
  if (start >= half && start - half + fftLength_ <= samples_) {
    const float *source = audio + (start - half);
    for (std::size_t j = 0; j < fftLength_; ++j) {
      buffer[j] = window_[j] * source[j];
    }
    return;
  }
  for (std::size_t j = 0; j < fftLength_; ++j) {
    buffer[j] = window_[j] * sample(audio, static_cast<std::ptrdiff_t>(start + j));
  }
}

float LogMelPlan::melBlock(const float *audio, std::size_t b, float *work, float *out) const {
  float *buffer = work;
  // The frame is the inner index here, so the filter loop below runs over consecutive values.
  float *power = work + alignedCount(fft_.bufferFloats()); // [bins x kBlockFrames]
  const std::size_t first = b * kBlockFrames;
  // The last block may hold fewer than kBlockFrames frames.
  const std::size_t count = std::min(kBlockFrames, frames_ - first);
  for (std::size_t j = 0; j < count; ++j) {
    windowFrame(audio, first + j, buffer);
    fft_.forwardInPlace(buffer);
    for (std::size_t k = 0; k < bins_; ++k) {
      // After the transform, bin k's real and imaginary parts sit at 2k and 2k + 1.
      power[k * kBlockFrames + j] =
          buffer[2 * k] * buffer[2 * k] + buffer[2 * k + 1] * buffer[2 * k + 1];
    }
  }
  // Lanes past the last frame are never written out; zeros keep them harmless.
  for (std::size_t k = 0; k < bins_; ++k) {
    std::fill(power + k * kBlockFrames + count, power + (k + 1) * kBlockFrames, 0.0f);
  }
  float maxima[kBlockFrames] = {};
  for (std::size_t m = 0; m < filters_.rows; ++m) {
    const float *weights = filters_.stored.floatBlock(0) + m * filters_.cols;
    float energy[kBlockFrames] = {};
    for (std::size_t k = bands_[m].begin; k < bands_[m].end; ++k) {
      for (std::size_t j = 0; j < kBlockFrames; ++j) {
        energy[j] += weights[k] * power[k * kBlockFrames + j];
      }
    }
    for (std::size_t j = 0; j < kBlockFrames; ++j) {
      // Flooring at 1e-10 keeps each log10 at -10 or above.
      energy[j] = std::max(energy[j], 1.0e-10f);
      maxima[j] = std::max(maxima[j], energy[j]);
    }
    std::copy(energy, energy + count, out + m * frames_ + first);
  }
  // Only the block's real frames count towards its maximum.
  return *std::max_element(maxima, maxima + count);
}

void LogMelPlan::run(const float *audio, float *scratch, float *out) const {
  // With no frames nothing is written, and taking the maximum below would read an empty range.
  if (frames_ == 0) {
    return;
  }
  float *shares = alignedStart(scratch);
  const std::size_t taskCount = tasks();
  float *maxima = shares + taskCount * taskStride();
  // Each chunk of tasks reuses the work area of its first task, since its tasks run one after
  // another. Task t takes blocks [t * blocks / tasks, (t + 1) * blocks / tasks): 10 blocks over 4
  // tasks gives 0-2, 2-5, 5-7 and 7-10.
  parallelFor(0, taskCount, 1, [&](std::size_t firstTask, std::size_t endTask) {
    float *work = shares + firstTask * taskStride();
    for (std::size_t task = firstTask; task < endTask; ++task) {
      float maximum = 0.0f;
      for (std::size_t b = task * blocks() / taskCount; b < (task + 1) * blocks() / taskCount;
           ++b) {
        maximum = std::max(maximum, melBlock(audio, b, work, out));
      }
      maxima[task] = maximum;
    }
  });
  // The logarithm is monotonic, so the largest energy gives the largest value.
  const float floor = fastLog10(*std::max_element(maxima, maxima + taskCount)) - 8.0f;
  const std::size_t count = frames_ * filters_.rows;
  parallelFor(0, count, kScaleGrain, [&](std::size_t begin, std::size_t end) {
    for (; begin < end; begin += kScaleBlock) {
      float *block = out + begin;
      const std::size_t length = std::min(kScaleBlock, end - begin);
      log10InPlace(block, length);
      for (std::size_t i = 0; i < length; ++i) {
        // A value at the floor, max - 8, maps to (max - 4) / 4.
        block[i] = (std::max(block[i], floor) + 4.0f) / 4.0f;
      }
    }
  });
}

} // namespace platform::runner
