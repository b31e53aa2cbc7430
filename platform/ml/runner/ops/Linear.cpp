#include "platform/ml/runner/ops/Linear.hpp"

#include "platform/ml/runner/kernels/Gemm.hpp"
#include "platform/ml/runner/kernels/HalfKernels.hpp"
#include "platform/ml/runner/kernels/Parallel.hpp"
#include "platform/ml/runner/kernels/VectorOps.hpp"

#include <algorithm>
#include <stdexcept>

namespace platform::runner {
namespace {

// The matrix-vector product over the matrix's blocks: one parallel loop over all rows, each chunk
// cut at block edges. The bias and the activation run on each chunk's rows as soon as they are
// done, while they are still in that core's cache, rather than as passes of their own after the
// loop.
void matVec(const MatrixView &weight, const float *x, float *y, const float *bias, bool gelu) {
  // Four chunks a thread or more: each thread's own chunks follow each other, so it still streams
  // one run of the matrix, and threads that finish early take the late ones' last chunks (threads
  // finish their shares at different times: memory serves the cores unevenly). The loop ends when
  // its last chunk does, so a large matrix (the logits over the vocabulary) is cut into chunks of
  // at most about 256 KiB, up to kMaxChunksPerThread a thread: with four, the others idled on the
  // last 1.6 MB chunk for 14% of that loop (measured on eight threads: a step 1.5% faster). At
  // least about 16 KiB of weights per chunk, so small matrices do not spread thin.
  constexpr std::size_t kLongChunkBytes = 256 * 1024;
  const std::size_t threads = parallelThreadCount();
  const std::size_t bytes = weight.rows * weight.cols * weightTypeBytes(weight.type());
  const std::size_t chunksPerThread =
      std::clamp<std::size_t>(bytes / (threads * kLongChunkBytes), 4, kMaxChunksPerThread);
  const std::size_t grain =
      std::max(weight.rows / (threads * chunksPerThread),
               std::max<std::size_t>(1, 8192 / std::max<std::size_t>(1, weight.cols)));
  parallelFor(
      0, weight.rows, grain,
      [&](std::size_t begin, std::size_t end) {
        linearRows(x, weight, bias, begin, end, y);
        if (gelu) {
          geluInPlace(y + begin, end - begin);
        }
      },
      chunksPerThread);
}

// Asks for the first lines of a run of rows before the product reads it. The row kernels ask for
// the lines 8 KiB ahead of the ones they read, so a run's first 8 KiB would otherwise come in one
// demand miss at a time, and every thread starts each loop on a cold run (a decoder step runs
// dozens of short loops; measured on eight threads: a float16 base step about 1% faster). Into the
// second-level cache, as the kernels ask.
void askForRunStart(const void *start, std::size_t bytes) {
  constexpr std::size_t kRunStart = 8192, kLine = 64;
  const auto *first = static_cast<const char *>(start);
  for (std::size_t offset = 0; offset < std::min(bytes, kRunStart); offset += kLine) {
    __builtin_prefetch(first + offset, 0, 2);
  }
}

// The caller's scratch is sized for weights that are widened only (widenedSize() is 0 otherwise).
float *productScratch(const MatrixView &weight, float *weightScratch) {
  return weight.type() != WeightType::float32 ? weightScratch : nullptr;
}

} // namespace

void linearRows(const float *x, const MatrixView &weight, const float *bias, std::size_t begin,
                std::size_t end, float *out) {
  // A run of rows never crosses a block edge: blocks need not follow each other in memory.
  const std::size_t blockRows = weight.blockRows();
  for (std::size_t row = begin; row < end;) {
    const std::size_t block = row / blockRows;
    const std::size_t stop = std::min(end, (block + 1) * blockRows);
    const std::size_t offset = (row - block * blockRows) * weight.cols;
    switch (weight.type()) {
    case WeightType::float32:
      floatDotRows(weight.stored.floatBlock(block) + offset, stop - row, weight.cols, weight.cols,
                   x, out + row);
      break;
    case WeightType::float16: {
      const std::uint16_t *first = weight.stored.halfBlock(block) + offset;
      askForRunStart(first, (stop - row) * weight.cols * sizeof(std::uint16_t));
      halfDotRows(first, stop - row, weight.cols, weight.cols, x, out + row);
      break;
    }
    }
    row = stop;
  }
  if (bias != nullptr) {
    addInPlace(out + begin, bias + begin, end - begin);
  }
}

namespace {

// Several rows through gemmProduct, one product per block of float32 weights stored apart.
void blockProducts(const float *x, std::size_t rows, const MatrixView &weight, const float *bias,
                   float *out, std::size_t xStride, std::size_t outStride, float *weightScratch,
                   GemmActivation activation) {
  if (weight.type() != WeightType::float32 || weight.blockCount() == 1) {
    gemmProduct(rows, weight.rows, weight.cols, 1.0f, x, xStride, productOperand(weight), 0.0f, out,
                outStride, bias, productScratch(weight, weightScratch), activation);
    return;
  }
  const std::size_t blockRows = weight.blockRows();
  for (std::size_t b = 0; b < weight.blockCount(); ++b) {
    const GemmB block = GemmB::floats(weight.stored.floatBlock(b), weight.cols, true);
    gemmProduct(rows, blockRows, weight.cols, 1.0f, x, xStride, block, 0.0f, out + b * blockRows,
                outStride, bias == nullptr ? nullptr : bias + b * blockRows, nullptr, activation);
  }
}

} // namespace

void linear(const float *x, std::size_t rows, MatrixView weight, const float *bias, float *out,
            std::size_t xStride, std::size_t outStride, float *weightScratch) {
  if (xStride == 0) {
    xStride = weight.cols;
  }
  if (outStride == 0) {
    outStride = weight.rows;
  }
  if (rows == 1) {
    matVec(weight, x, out, bias, false);
    return;
  }
  blockProducts(x, rows, weight, bias, out, xStride, outStride, weightScratch,
                GemmActivation::none);
}

void linearGelu(const float *x, std::size_t rows, MatrixView weight, const float *bias, float *out,
                float *weightScratch) {
  if (rows > 1) {
    blockProducts(x, rows, weight, bias, out, weight.cols, weight.rows, weightScratch,
                  GemmActivation::gelu);
    return;
  }
  matVec(weight, x, out, bias, true);
}

GemmB productOperand(const MatrixView &weight) {
  if (weight.type() == WeightType::float32 && weight.blockCount() != 1) {
    throw std::logic_error("float32 weights stored in blocks are multiplied block by block");
  }
  GemmB b;
  b.stored = weight.stored;
  b.ld = weight.cols;
  b.transposed = true;
  b.blockRows = weight.blockRows();
  return b;
}

const float *widenedMatrix(const MatrixView &weight, float *scratch) {
  switch (weight.type()) {
  case WeightType::float32:
    if (weight.blockCount() != 1) {
      throw std::logic_error("float32 weights stored in blocks are read block by block");
    }
    return weight.stored.floatBlock(0);
  case WeightType::float16:
    if (scratch == nullptr) {
      throw std::logic_error("a float16 weight product needs a widening scratch");
    }
    widenHalfB(productOperand(weight), weight.cols, weight.rows, scratch);
    return scratch;
  }
  return nullptr;
}

void readMatrixRow(const MatrixView &weight, std::size_t row, float *out) {
  const std::size_t blockRows = weight.blockRows();
  const std::size_t block = row / blockRows;
  const std::size_t offset = (row - block * blockRows) * weight.cols;
  switch (weight.type()) {
  case WeightType::float32: {
    const float *source = weight.stored.floatBlock(block) + offset;
    std::copy(source, source + weight.cols, out);
    break;
  }
  case WeightType::float16:
    widenHalf(weight.stored.halfBlock(block) + offset, out, weight.cols);
    break;
  }
}

void addMatrix(float *y, const MatrixView &weight) {
  const std::size_t blockElements = weight.blockRows() * weight.cols;
  for (std::size_t b = 0; b < weight.blockCount(); ++b) {
    switch (weight.type()) {
    case WeightType::float32:
      addInPlace(y + b * blockElements, weight.stored.floatBlock(b), blockElements);
      break;
    case WeightType::float16:
      addHalf(y + b * blockElements, weight.stored.halfBlock(b), blockElements);
      break;
    }
  }
}

} // namespace platform::runner
