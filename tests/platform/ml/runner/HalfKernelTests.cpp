// The float16 weight kernels (and the float32 row product that streams like them) on every path
// this CPU offers and the portable one, and the linear operation over float16 and float32
// matrices stacked from separate blocks.

#include "platform/ml/runner/kernels/Half.hpp"
#include "platform/ml/runner/kernels/HalfKernels.hpp"
#include "platform/ml/runner/ops/Linear.hpp"

#include "tests/platform/ml/runner/ForcedInstructionSet.hpp"
#include "tests/platform/ml/runner/RandomValues.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace platform::runner;

class HalfKernelPaths : public ForcedInstructionSet {};

TEST_P(HalfKernelPaths, MatrixVectorProductMatchesAFloat64ProductOnOddSizes) {
  EXPECT_EQ(instructionSet(), GetParam());
  std::mt19937 generator(5);
  for (std::size_t rows : {1u, 7u, 513u}) {
    for (std::size_t cols : {1u, 15u, 63u, 64u, 1025u}) {
      // Rows back to back (read as one stream), and a row stride one longer than the row, which
      // starts every other row at an odd element.
      for (std::size_t lda : {cols, cols + 1}) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols) + ", stride " +
                     std::to_string(lda));
        const auto a = randomHalves(rows * lda, generator);
        const auto x = randomFloats(cols, generator);
        // The same values as float32 weights, through their own product.
        std::vector<float> widened(a.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
          widened[i] = halfToFloat(a[i]);
        }
        std::vector<float> y(rows + 1, 12345.0f);
        std::vector<float> yFloat(rows + 1, 12345.0f);
        halfDotRows(a.data(), rows, cols, lda, x.data(), y.data());
        floatDotRows(widened.data(), rows, cols, lda, x.data(), yFloat.data());
        for (std::size_t r = 0; r < rows; ++r) {
          double exact = 0;
          double magnitude = 0;
          for (std::size_t c = 0; c < cols; ++c) {
            const double term = static_cast<double>(widened[r * lda + c]) * x[c];
            exact += term;
            magnitude += std::abs(term);
          }
          ASSERT_NEAR(y[r], exact, 1e-6 * magnitude + 1e-12) << "row " << r;
          ASSERT_NEAR(yFloat[r], exact, 1e-6 * magnitude + 1e-12) << "float32 row " << r;
        }
        EXPECT_EQ(y[rows], 12345.0f); // nothing written past the last row
        EXPECT_EQ(yFloat[rows], 12345.0f);
      }
    }
  }
}

// The product with the transposed matrix: strided rows are taken four at a time, so row counts
// leave every remainder, and column counts every vector tail.
TEST_P(HalfKernelPaths, TransposedProductMatchesAFloat64ProductOnOddSizes) {
  std::mt19937 generator(6);
  for (std::size_t rows : {1u, 6u, 7u, 513u}) {
    for (std::size_t cols : {1u, 15u, 63u, 64u, 1025u}) {
      for (std::size_t lda : {cols, cols + 1}) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols) + ", stride " +
                     std::to_string(lda));
        const auto a = randomHalves(rows * lda, generator);
        const auto x = randomFloats(rows, generator);
        std::vector<float> y(cols + 1, 12345.0f);
        halfDotColumns(a.data(), rows, cols, lda, x.data(), y.data());
        for (std::size_t c = 0; c < cols; ++c) {
          double exact = 0;
          double magnitude = 0;
          for (std::size_t r = 0; r < rows; ++r) {
            const double term = static_cast<double>(halfToFloat(a[r * lda + c])) * x[r];
            exact += term;
            magnitude += std::abs(term);
          }
          ASSERT_NEAR(y[c], exact, 1e-6 * magnitude + 1e-12) << "column " << c;
        }
        EXPECT_EQ(y[cols], 12345.0f); // nothing written past the last column
      }
    }
  }
}

// Over rows that follow each other, every column is summed from zero with one fused multiply-add a
// row, first row first, on the vector builds: the decoder's float16 outputs are pinned to these
// bits, whether the matrix is small enough for the column sums to stay in registers (a
// cross-attention memory block) or is streamed through memory. Column counts that are multiples of
// sixteen leave no column to the scalar tail.
TEST_P(HalfKernelPaths, TransposedProductOfRowsInSequenceSumsEachColumnInRowOrder) {
  if (GetParam() == InstructionSet::baseline) {
    GTEST_SKIP() << "the baseline sums four rows at a time (see BaselineHalfKernels)";
  }
  std::mt19937 generator(8);
  for (std::size_t rows : {1u, 5u, 64u, 300u}) {
    for (std::size_t cols : {16u, 128u, 144u, 512u}) {
      SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
      const auto a = randomHalves(rows * cols, generator);
      const auto x = randomFloats(rows, generator);
      std::vector<float> y(cols);
      halfDotColumns(a.data(), rows, cols, cols, x.data(), y.data());
      for (std::size_t c = 0; c < cols; ++c) {
        float sum = 0.0f;
        for (std::size_t r = 0; r < rows; ++r) {
          sum = std::fma(halfToFloat(a[r * cols + c]), x[r], sum);
        }
        ASSERT_EQ(std::bit_cast<std::uint32_t>(y[c]), std::bit_cast<std::uint32_t>(sum))
            << "column " << c;
      }
    }
  }
}

// The baseline build alone.
class BaselineHalfKernels : public ::testing::Test {
protected:
  void SetUp() override { forceInstructionSet(InstructionSet::baseline); }
  void TearDown() override { resetInstructionSet(); }
};

// The baseline build keeps its own sums whatever the shape, each product and sum rounded: a row
// product in four running sums (element c into sum c % 4) added as (0 + 1) + (2 + 3), then the
// elements past the last group of four one by one; the transposed product four rows at a time,
// y += (x0 a0 + x1 a1) + (x2 a2 + x3 a3), then the rows left one by one. On CPUs without AVX2 the
// decoder's float16 outputs are pinned to these bits.
TEST_F(BaselineHalfKernels, RowAndTransposedProductsKeepTheirSummingOrders) {
  std::mt19937 generator(9);
  for (std::size_t rows : {1u, 4u, 7u, 64u}) {
    for (std::size_t cols : {3u, 16u, 63u, 128u}) {
      for (std::size_t lda : {cols, cols + 1}) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols) + ", stride " +
                     std::to_string(lda));
        const auto a = randomHalves(rows * lda, generator);
        std::vector<float> w(a.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
          w[i] = halfToFloat(a[i]);
        }
        const auto x = randomFloats(cols, generator);
        const auto xt = randomFloats(rows, generator);
        std::vector<float> y(rows), yFloat(rows), yt(cols);
        halfDotRows(a.data(), rows, cols, lda, x.data(), y.data());
        floatDotRows(w.data(), rows, cols, lda, x.data(), yFloat.data());
        halfDotColumns(a.data(), rows, cols, lda, xt.data(), yt.data());
        for (std::size_t r = 0; r < rows; ++r) {
          const float *row = w.data() + r * lda;
          float lanes[4] = {};
          std::size_t c = 0;
          for (; c + 4 <= cols; c += 4) {
            for (std::size_t j = 0; j < 4; ++j) {
              lanes[j] += row[c + j] * x[c + j];
            }
          }
          float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
          for (; c < cols; ++c) {
            sum += row[c] * x[c];
          }
          ASSERT_EQ(std::bit_cast<std::uint32_t>(y[r]), std::bit_cast<std::uint32_t>(sum)) << r;
          ASSERT_EQ(std::bit_cast<std::uint32_t>(yFloat[r]), std::bit_cast<std::uint32_t>(sum))
              << "float32 row " << r;
        }
        std::vector<float> columns(cols, 0.0f);
        std::size_t r = 0;
        for (; r + 4 <= rows; r += 4) {
          const float *w0 = w.data() + r * lda;
          const float *w1 = w0 + lda, *w2 = w1 + lda, *w3 = w2 + lda;
          for (std::size_t c = 0; c < cols; ++c) {
            columns[c] +=
                (xt[r] * w0[c] + xt[r + 1] * w1[c]) + (xt[r + 2] * w2[c] + xt[r + 3] * w3[c]);
          }
        }
        for (; r < rows; ++r) {
          for (std::size_t c = 0; c < cols; ++c) {
            columns[c] += xt[r] * w[r * lda + c];
          }
        }
        for (std::size_t c = 0; c < cols; ++c) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(yt[c]), std::bit_cast<std::uint32_t>(columns[c]))
              << "column " << c;
        }
      }
    }
  }
}

// Narrowing rounds as the scalar conversion does: every float16 value, the midpoints between
// neighbours (ties to even) and values just either side of them, subnormals, overflow and the
// specials, at offsets that leave every vector tail.
TEST_P(HalfKernelPaths, NarrowingMatchesTheScalarRoundingForEveryHalfAndMidpoint) {
  std::vector<float> values;
  for (std::uint32_t bits = 0; bits < 0x7c00; ++bits) {
    const float value = halfToFloat(static_cast<std::uint16_t>(bits));
    const float next = halfToFloat(static_cast<std::uint16_t>(bits + 1));
    const float midpoint = value + (next - value) / 2;
    for (float v :
         {value, midpoint, std::nextafter(midpoint, 0.0f), std::nextafter(midpoint, INFINITY)}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  for (float v : {65504.0f, 65519.0f, 65520.0f, 1e6f, INFINITY, -INFINITY, 1e-10f, -1e-30f}) {
    values.push_back(v);
  }
  for (std::size_t offset : {0u, 1u, 7u}) {
    const std::size_t count = values.size() - offset;
    std::vector<std::uint16_t> narrowed(count + 1, 0xabcd);
    narrowToHalf(values.data() + offset, narrowed.data(), count);
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(narrowed[i], floatToHalf(values[offset + i])) << "value " << values[offset + i];
    }
    EXPECT_EQ(narrowed[count], 0xabcd);
  }
  const float nan = std::nanf("");
  std::uint16_t bits = 0;
  narrowToHalf(&nan, &bits, 1);
  EXPECT_TRUE(std::isnan(halfToFloat(bits)));
}

TEST_P(HalfKernelPaths, WideningAndAddingAreExactForEveryValueAndOffset) {
  std::vector<std::uint16_t> all(65536);
  for (std::uint32_t bits = 0; bits < 65536; ++bits) {
    all[bits] = static_cast<std::uint16_t>(bits);
  }
  for (std::size_t offset : {0u, 1u, 7u}) {
    const std::size_t count = all.size() - offset - 3; // an odd tail as well as an odd start
    std::vector<float> widened(count + 1, -7.0f);
    widenHalf(all.data() + offset, widened.data(), count);
    std::vector<float> sums(count, 0.5f);
    addHalf(sums.data(), all.data() + offset, count);
    for (std::size_t i = 0; i < count; ++i) {
      const float expected = halfToFloat(all[offset + i]);
      if (std::isnan(expected)) {
        // The conversion instructions quiet a signalling NaN; it stays a NaN.
        ASSERT_TRUE(std::isnan(widened[i]) && std::isnan(sums[i])) << "bits " << all[offset + i];
        continue;
      }
      ASSERT_EQ(std::bit_cast<std::uint32_t>(widened[i]), std::bit_cast<std::uint32_t>(expected))
          << "bits " << all[offset + i];
      ASSERT_EQ(sums[i], 0.5f + expected) << "bits " << all[offset + i];
    }
    EXPECT_EQ(widened[count], -7.0f);
  }
}

// bfloat16 narrowing rounds to the nearest value, ties to the even one, overflows to infinity and
// keeps a NaN a NaN; widening gives every value back exactly.
TEST(Bfloat16, NarrowsToTheNearestAndWidensExactly) {
  struct Row {
    std::uint32_t floatBits;
    std::uint16_t expected;
  };
  for (const Row &row : {Row{0x3f800000u, 0x3f80},    // 1
                         Row{0x3f808000u, 0x3f80},    // halfway, the even one below
                         Row{0x3f818000u, 0x3f82},    // halfway, the even one above
                         Row{0x3f808001u, 0x3f81},    // past halfway
                         Row{0xbf80ffffu, 0xbf81},    // negative, past halfway
                         Row{0x7f7fffffu, 0x7f80},    // the largest float overflows
                         Row{0x00000001u, 0x0000}}) { // the smallest denormal rounds to zero
    EXPECT_EQ(floatToBfloat16(std::bit_cast<float>(row.floatBits)), row.expected)
        << std::hex << row.floatBits;
  }
  EXPECT_TRUE(std::isnan(bfloat16ToFloat(floatToBfloat16(std::nanf("")))));
  EXPECT_TRUE(std::isnan(bfloat16ToFloat(floatToBfloat16(std::bit_cast<float>(0x7f800001u)))));
  for (std::uint32_t bits = 0; bits < 65536; ++bits) {
    const float value = bfloat16ToFloat(static_cast<std::uint16_t>(bits));
    ASSERT_EQ(std::bit_cast<std::uint32_t>(value), bits << 16);
    if (!std::isnan(value)) {
      ASSERT_EQ(floatToBfloat16(value), bits);
    }
  }
}

// The one-row and several-row products with `weight`, three [5 x 9] blocks holding `blocks`'
// values (float16, or the same widened), and a row read back.
void expectStackedProducts(const MatrixView &weight,
                           const std::vector<std::vector<std::uint16_t>> &blocks,
                           std::mt19937 &generator) {
  constexpr std::size_t kBlockRows = 5, kCols = 9, kRows = 3 * kBlockRows;
  const auto bias = randomFloats(kRows, generator);
  for (std::size_t inputRows : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(inputRows) + " input rows");
    const auto x = randomFloats(inputRows * kCols, generator);
    std::vector<float> out(inputRows * kRows);
    std::vector<float> scratch(weight.widenedSize(), 0.0f);
    linear(x.data(), inputRows, weight, bias.data(), out.data(), 0, 0, scratch.data());
    for (std::size_t i = 0; i < inputRows; ++i) {
      for (std::size_t r = 0; r < kRows; ++r) {
        double exact = bias[r];
        const std::uint16_t *row = blocks[r / kBlockRows].data() + (r % kBlockRows) * kCols;
        for (std::size_t c = 0; c < kCols; ++c) {
          exact += static_cast<double>(halfToFloat(row[c])) * x[i * kCols + c];
        }
        ASSERT_NEAR(out[i * kRows + r], exact, 1e-5) << "row " << i << ", output " << r;
      }
    }
  }
  std::vector<float> row(kCols);
  readMatrixRow(weight, 7, row.data()); // the second block's third row
  for (std::size_t c = 0; c < kCols; ++c) {
    EXPECT_EQ(row[c], halfToFloat(blocks[1][2 * kCols + c]));
  }
}

// Three separately stored [5 x 9] blocks stacked as one [15 x 9] matrix: the one-row product
// reads them in place, the several-row product widens float16 blocks into the scratch first and
// multiplies float32 ones block by block.
TEST_P(HalfKernelPaths, LinearOverStackedBlocksMatchesFloat64) {
  constexpr std::size_t kBlockRows = 5, kCols = 9, kRows = 3 * kBlockRows;
  for (bool half : {true, false}) {
    SCOPED_TRACE(half ? "float16 blocks" : "float32 blocks");
    std::mt19937 generator(7);
    std::vector<std::vector<std::uint16_t>> blocks;
    std::vector<std::vector<float>> floatBlocks;
    WeightBlocks stored;
    stored.type = half ? WeightType::float16 : WeightType::float32;
    stored.count = 3;
    for (std::size_t b = 0; b < 3; ++b) {
      blocks.push_back(randomHalves(kBlockRows * kCols, generator));
      floatBlocks.emplace_back(blocks.back().size());
      for (std::size_t i = 0; i < blocks.back().size(); ++i) {
        floatBlocks.back()[i] = halfToFloat(blocks.back()[i]);
      }
      if (half) {
        stored.blocks[b] = blocks.back().data();
      } else {
        stored.blocks[b] = floatBlocks.back().data();
      }
    }
    expectStackedProducts(MatrixView(kRows, kCols, stored), blocks, generator);
  }
}

MQ_INSTANTIATE_FOR_EVERY_INSTRUCTION_SET(HalfKernelPaths);

} // namespace
