#pragma once

#include "platform/ml/runner/kernels/Gemm.hpp"
#include "platform/ml/runner/kernels/WeightBlocks.hpp"

#include <cstddef>

namespace platform::runner {

// A read-only row-major weight matrix held by reference; the owner keeps the storage alive.
// Weights stay as the weights file holds them (`stored`: their element type, and their rows in
// stored.count equal blocks of blockRows() rows each, so that separately stored projections stack
// without a copy).
struct MatrixView {
  std::size_t rows = 0;
  std::size_t cols = 0;
  WeightBlocks stored;

  MatrixView() = default;
  // Float32 weights stored as one block at `data`.
  MatrixView(const float *data, std::size_t rows_, std::size_t cols_)
      : rows(rows_), cols(cols_), stored(WeightBlocks::floats(data)) {}
  MatrixView(std::size_t rows_, std::size_t cols_, const WeightBlocks &stored_)
      : rows(rows_), cols(cols_), stored(stored_) {}

  WeightType type() const { return stored.type; }
  // Blocks of rows the matrix is stored in, and rows in each.
  std::size_t blockCount() const { return stored.count; }
  std::size_t blockRows() const { return rows / stored.count; }
  // Elements of the caller's scratch a product of several rows with this matrix takes (at least
  // rows * cols, so it also holds the matrix widened): 0 for float32 weights, read as they are.
  std::size_t widenedSize() const {
    return type() == WeightType::float32 ? 0 : packedBSize(cols, rows);
  }
};

// out[rows x weight.rows] = x[rows x weight.cols] * weight^T + bias (bias may be null).
// `x` has `xStride` elements per row, `out` has `outStride` (0 means tightly packed).
// One row runs as a matrix-vector product, reading float16 weights as they are. Several rows run
// as one matrix product (gemmProduct) with `weightScratch` (weight.widenedSize() floats,
// caller-owned and reused; may be null for float32 weights) as its scratch for the weight: float16
// weights are widened there on the BLAS path and packed there on the runner's own.
// Not from inside parallelFor.
void linear(const float *x, std::size_t rows, MatrixView weight, const float *bias, float *out,
            std::size_t xStride = 0, std::size_t outStride = 0, float *weightScratch = nullptr);

// out[r] = row r of the weight . x + bias[r] (bias may be null), for rows r in [begin, end) only,
// on the calling thread: for a thread of a parallelFor that takes its own share of a product.
void linearRows(const float *x, const MatrixView &weight, const float *bias, std::size_t begin,
                std::size_t end, float *out);

// out = gelu(x * weight^T + bias), the exact GELU of linear's result (x and out tightly packed).
// With several rows, or one row of float16 weights, the activation runs inside the product rather
// than as a pass of its own. Not from inside parallelFor.
void linearGelu(const float *x, std::size_t rows, MatrixView weight, const float *bias, float *out,
                float *weightScratch = nullptr);

// The weight as the B operand of gemmProduct (weight^T, k = cols, n = rows).
GemmB productOperand(const MatrixView &weight);

// The matrix as one float32 block: its own storage for float32 weights stored as one block, else
// widened into `scratch` (widenedSize() floats) on the parallelFor threads; float32 weights in
// several blocks are read block by block (stored.floatBlock). Not from inside parallelFor.
const float *widenedMatrix(const MatrixView &weight, float *scratch);

// Row `row` of the matrix into out[cols], widened if need be.
void readMatrixRow(const MatrixView &weight, std::size_t row, float *out);

// y[i] += the matrix's elements in row-major order, for i < rows * cols.
void addMatrix(float *y, const MatrixView &weight);

} // namespace platform::runner
