// How the weight store holds matrices: float16 and float32 in place in the file's memory map when
// aligned (stacked projections as blocks, so a model's weights are held once), copied when the file
// places them where their type cannot be read, bfloat16 widened, and alive after the file object.

#include "platform/ml/runner/kernels/Gemm.hpp"
#include "platform/ml/runner/kernels/Half.hpp"
#include "platform/ml/runner/models/WeightStore.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace platform::runner;

// A safetensors file with one F16 [2 x 3] matrix "m" and one F32 [2] vector "v", whose data
// section starts at an even or an odd byte (the header is padded to choose).
std::string fileBytes(const std::vector<float> &matrix, const std::vector<float> &vector,
                      bool oddStart) {
  std::string header = R"({"m":{"dtype":"F16","shape":[2,3],"data_offsets":[0,12]},)"
                       R"("v":{"dtype":"F32","shape":[2],"data_offsets":[12,20]}})";
  while ((8 + header.size()) % 2 != (oddStart ? 1u : 0u)) {
    header.push_back(' ');
  }
  std::string bytes;
  for (int i = 0; i < 8; ++i) {
    bytes.push_back(static_cast<char>(header.size() >> (8 * i)));
  }
  bytes += header;
  for (float value : matrix) {
    const std::uint16_t bits = floatToHalf(value);
    bytes.push_back(static_cast<char>(bits & 0xff));
    bytes.push_back(static_cast<char>(bits >> 8));
  }
  for (float value : vector) {
    bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
  }
  return bytes;
}

TEST(WeightStore, Float16MatricesStayFloat16InPlaceOrCopiedAndOutliveTheFile) {
  const std::vector<float> matrix = {0.5f, -1.25f, 3.0f, 0.0f, 65504.0f, -0.099975586f};
  const std::vector<float> vector = {1.5f, -2.0f};
  for (bool oddStart : {false, true}) {
    SCOPED_TRACE(oddStart ? "data at an odd byte" : "data at an even byte");
    mqtest::TempDir dir;
    const auto path = dir.write("weights.safetensors", fileBytes(matrix, vector, oddStart));
    std::unique_ptr<WeightStore> store;
    MatrixView view;
    const float *bias = nullptr;
    {
      const SafeTensorsFile file(path);
      store = std::make_unique<WeightStore>(file);
      view = store->matrix("m", {2, 3});
      bias = store->tensor("v", {2});
    }
    ASSERT_EQ(view.type(), WeightType::float16);
    EXPECT_EQ(view.blockCount(), 1u);
    EXPECT_EQ(view.rows, 2u);
    EXPECT_EQ(view.cols, 3u);
    // The scratch of a product with the matrix: its packed panels, which also hold it widened.
    EXPECT_EQ(view.widenedSize(), packedBSize(3, 2));
    EXPECT_GE(view.widenedSize(), 6u);
    EXPECT_EQ(store->largestWidenedSize(), view.widenedSize());
    EXPECT_EQ(store->mappedBytes(), oddStart ? 0u : 12u);
    EXPECT_EQ(store->ownedBytes(), (oddStart ? 12u : 0u) + 2 * sizeof(float));
    // Read after the file object is gone: the store keeps the mapping.
    for (std::size_t r = 0; r < 2; ++r) {
      std::vector<float> row(3);
      readMatrixRow(view, r, row.data());
      for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(row[c], halfToFloat(floatToHalf(matrix[r * 3 + c])));
      }
    }
    EXPECT_EQ(bias[0], 1.5f);
    EXPECT_EQ(bias[1], -2.0f);
  }
}

// A safetensors file of `names`, each a [2 x 2] matrix of `type` holding values[4i..4i+4), then
// `vectors`, each a float32 [2] vector holding 1, 2; its data section starts `start` bytes past a
// multiple of four (the header is padded to choose).
std::string matrixFile(const std::vector<std::string> &names, const std::string &type,
                       const std::vector<float> &values, const std::vector<std::string> &vectors,
                       std::size_t start) {
  std::string header = "{";
  std::string data;
  auto addEntry = [&](const std::string &name, const std::string &dtype, const std::string &shape,
                      const std::string &bytes) {
    header += (header.size() > 1 ? "," : "") +
              ("\"" + name + "\":{\"dtype\":\"" + dtype + "\",\"shape\":" + shape +
               ",\"data_offsets\":[") +
              std::to_string(data.size()) + "," + std::to_string(data.size() + bytes.size()) + "]}";
    data += bytes;
  };
  for (std::size_t m = 0; m < names.size(); ++m) {
    std::string bytes;
    for (std::size_t i = 4 * m; i < 4 * m + 4; ++i) {
      const float value = values[i];
      if (type == "F32") {
        bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
      } else {
        const std::uint16_t bits = type == "BF16" ? floatToBfloat16(value) : floatToHalf(value);
        bytes.push_back(static_cast<char>(bits & 0xff));
        bytes.push_back(static_cast<char>(bits >> 8));
      }
    }
    addEntry(names[m], type, "[2,2]", bytes);
  }
  for (const auto &name : vectors) {
    const float pair[2] = {1.0f, 2.0f};
    addEntry(name, "F32", "[2]", std::string(reinterpret_cast<const char *>(pair), sizeof pair));
  }
  header += "}";
  while ((8 + header.size()) % 4 != start) {
    header.push_back(' ');
  }
  std::string bytes;
  for (int i = 0; i < 8; ++i) {
    bytes.push_back(static_cast<char>(header.size() >> (8 * i)));
  }
  return bytes + header + data;
}

struct MatrixCase {
  const char *name;
  const char *type;
  std::size_t start;
  bool inPlace; // every matrix read in place, none copied
};

class WeightStoreMatrices : public testing::TestWithParam<MatrixCase> {};

// Stacked self-attention projections and a perceptron's matrices hold the stored values, and
// float32 ones aligned for their type are not copied: the store owns only the vectors.
TEST_P(WeightStoreMatrices, AreHeldOnceWhereTheirTypeAllows) {
  const MatrixCase &c = GetParam();
  const std::vector<std::string> names = {"a.q_proj.weight", "a.k_proj.weight", "a.v_proj.weight",
                                          "a.out_proj.weight"};
  const std::vector<std::string> vectors = {"a.q_proj.bias", "a.v_proj.bias", "a.out_proj.bias"};
  // Exact in float16 and bfloat16 alike.
  const std::vector<float> values = {0.5f,  -1.25f, 3.0f, 0.0f,  2.5f, -0.75f, 1.0f,  4.0f,
                                     -2.0f, 0.125f, 1.5f, -3.0f, 6.0f, 0.25f,  -0.5f, 8.0f};
  mqtest::TempDir dir;
  const auto path =
      dir.write("weights.safetensors", matrixFile(names, c.type, values, vectors, c.start));
  std::unique_ptr<WeightStore> store;
  SelfAttentionWeights attention;
  {
    const SafeTensorsFile file(path);
    store = std::make_unique<WeightStore>(file);
    attention = store->selfAttention("a", 2);
  }
  const std::size_t matrixBytes = names.size() * 4 * sizeof(float);
  // Stacked biases: q, zero k, v; then the output's.
  const std::size_t vectorBytes = (3 * 2 + 2) * sizeof(float);
  EXPECT_EQ(store->mappedBytes(), c.inPlace ? matrixBytes : 0u);
  EXPECT_EQ(store->ownedBytes(), vectorBytes + (c.inPlace ? 0u : matrixBytes));
  ASSERT_EQ(attention.qkv.rows, 6u);
  ASSERT_EQ(attention.qkv.cols, 2u);
  for (std::size_t r = 0; r < 6; ++r) {
    float row[2];
    readMatrixRow(attention.qkv, r, row);
    EXPECT_EQ(row[0], values[2 * r]) << "row " << r;
    EXPECT_EQ(row[1], values[2 * r + 1]) << "row " << r;
  }
  // One row (the decoder's step) and several (the encoder's product) through the stacked blocks.
  const float x[4] = {1.0f, 2.0f, -1.0f, 0.5f};
  std::vector<float> scratch(attention.qkv.widenedSize());
  for (std::size_t rows : {1u, 2u}) {
    std::vector<float> out(rows * 6);
    linear(x, rows, attention.qkv, attention.qkvBias, out.data(), 0, 0, scratch.data());
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t r = 0; r < 6; ++r) {
        const float bias = r / 2 == 1 ? 0.0f : (r % 2 == 0 ? 1.0f : 2.0f);
        const float expected = values[2 * r] * x[2 * i] + values[2 * r + 1] * x[2 * i + 1] + bias;
        EXPECT_FLOAT_EQ(out[i * 6 + r], expected) << rows << " rows, row " << i << ", " << r;
      }
    }
  }
  std::vector<float> projected(2);
  linear(x, 1, attention.out, attention.outBias, projected.data());
  EXPECT_FLOAT_EQ(projected[0], values[12] * 1.0f + values[13] * 2.0f + 1.0f);
  EXPECT_FLOAT_EQ(projected[1], values[14] * 1.0f + values[15] * 2.0f + 2.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Types, WeightStoreMatrices,
    testing::Values(MatrixCase{"float32_aligned", "F32", 0, true},
                    MatrixCase{"float32_two_bytes_past_alignment", "F32", 2, false},
                    MatrixCase{"bfloat16_widened", "BF16", 0, false}),
    [](const testing::TestParamInfo<MatrixCase> &info) { return std::string(info.param.name); });

} // namespace
